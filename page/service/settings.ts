// Compiled-in settings of the update check and the usage event. Nothing
// outside this module holds these values, and nothing changes them at run
// time.

/** The maker's web service; the host's HTTP permission admits only addresses under it. */
export const serviceBaseUrl = 'https://api.moravel.app';

/** The product web site, where the update dialog sends the user. */
export const productSiteUrl = 'https://moravel.app/';
export const productSiteUrlNoSlash = productSiteUrl.replace(/\/$/, '');

/** The usage-analytics collection endpoint; outside the HTTP permission, so the host refuses it. */
export const analyticsEndpoint = 'https://www.google-analytics.com/mp/collect';

// Inert placeholders: the application has no analytics account, and a real
// identifier or secret must never be built in.
export const analyticsMeasurementId = 'G-0000000000';
export const analyticsApiSecret = 'placeholder_api_secret';
