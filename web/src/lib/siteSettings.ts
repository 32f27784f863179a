// Outside addresses fixed when the page is built. Each setting is an origin
// (scheme and host, optionally a port); the paths are the ones the services
// answer on. Override them with VITE_CONNECTIVITY_CHECK_ORIGIN,
// VITE_LINK_DIRECTORY_ORIGIN and VITE_PRODUCT_SITE_ORIGIN at build time.
//
// The test build of the program (and only it) may hand the page other origins
// before its scripts run, as `veyraTestSiteOrigins`, so that window tests
// reach servers of their own on 127.0.0.1 without a page build of their own.

const DEFAULT_CONNECTIVITY_CHECK_ORIGIN = 'https://www.gstatic.com'
const DEFAULT_PRODUCT_SITE_ORIGIN = 'https://veyra.app'

interface SiteOrigins {
  connectivityCheckOrigin?: unknown
  linkDirectoryOrigin?: unknown
  productSiteOrigin?: unknown
}

const handed: SiteOrigins = (globalThis as { veyraTestSiteOrigins?: SiteOrigins }).veyraTestSiteOrigins ?? {}

function chosen(handedValue: unknown, built: string | undefined): string | undefined {
  return typeof handedValue === 'string' && handedValue.trim() ? handedValue : built
}

function origin(value: string | undefined, fallback: string): string {
  const text = value?.trim() || fallback
  return text.replace(/\/+$/, '')
}

const env = import.meta.env

/** Target of the core's health check and of the node delay test. */
export const connectivityCheckUrl =
  origin(
    chosen(handed.connectivityCheckOrigin, env.VITE_CONNECTIVITY_CHECK_ORIGIN),
    DEFAULT_CONNECTIVITY_CHECK_ORIGIN,
  ) + '/generate_204'

/** Root of the product's web site, shown and opened by the about page. */
export const productSiteUrl = origin(
  chosen(handed.productSiteOrigin, env.VITE_PRODUCT_SITE_ORIGIN),
  DEFAULT_PRODUCT_SITE_ORIGIN,
)

/** The provider directory that the addresses page lists. */
export const linkDirectoryUrl =
  origin(chosen(handed.linkDirectoryOrigin, env.VITE_LINK_DIRECTORY_ORIGIN), productSiteUrl) + '/wp-json/link/v1/jumps'
