// The system the page runs on, as the web view reports it. The one place
// that reads it: tools and sections ask here instead of reading the
// navigator themselves.

/** The web view's platform text ("Win32", "Linux x86_64", "MacIntel", ...); empty when it has none. */
export function webViewPlatform(): string {
  const scope = globalThis as { navigator?: { platform?: unknown } };
  return typeof scope.navigator?.platform === 'string' ? scope.navigator.platform : '';
}

/** The web view's user-agent text; empty when it has none. */
export function webViewUserAgent(): string {
  const scope = globalThis as { navigator?: { userAgent?: unknown } };
  return typeof scope.navigator?.userAgent === 'string' ? scope.navigator.userAgent : '';
}

export function isWindowsPlatform(platform: string = webViewPlatform()): boolean {
  return platform.toLowerCase().startsWith('win');
}

/** macOS by the platform text, or by the user-agent text. */
export function isMacPlatform(platform: string = webViewPlatform(), userAgent: string = webViewUserAgent()): boolean {
  return platform.toLowerCase().includes('mac') || userAgent.toLowerCase().includes('mac os x');
}
