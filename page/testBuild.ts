// Empty in the shipped page. The test build (`vite build --mode automation`,
// chosen by the native build for its automation executable) puts
// ./testing/automationHooks.ts in this module's place, so the hooks the
// end-to-end tests drive the page with exist only there.
export {};
