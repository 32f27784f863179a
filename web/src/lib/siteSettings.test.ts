import { afterEach, describe, expect, it, vi } from 'vitest'

async function load() {
  vi.resetModules()
  return import('./siteSettings')
}

describe('site settings', () => {
  afterEach(() => {
    vi.unstubAllEnvs()
  })

  it('defaults to https addresses with the fixed paths', async () => {
    vi.stubEnv('VITE_CONNECTIVITY_CHECK_ORIGIN', '')
    vi.stubEnv('VITE_PRODUCT_SITE_ORIGIN', '')
    vi.stubEnv('VITE_LINK_DIRECTORY_ORIGIN', '')
    const settings = await load()
    for (const url of [settings.connectivityCheckUrl, settings.productSiteUrl, settings.linkDirectoryUrl]) {
      expect(new URL(url).protocol).toBe('https:')
    }
    expect(new URL(settings.connectivityCheckUrl).pathname).toBe('/generate_204')
    expect(new URL(settings.linkDirectoryUrl).pathname).toBe('/wp-json/link/v1/jumps')
    expect(new URL(settings.linkDirectoryUrl).origin).toBe(settings.productSiteUrl)
    expect(settings.productSiteUrl).toMatch(/^https:\/\/[^/]+$/)
  })

  it('takes the origins given at build time', async () => {
    vi.stubEnv('VITE_CONNECTIVITY_CHECK_ORIGIN', 'http://127.0.0.1:8081/')
    vi.stubEnv('VITE_PRODUCT_SITE_ORIGIN', 'https://site.test')
    vi.stubEnv('VITE_LINK_DIRECTORY_ORIGIN', 'http://127.0.0.1:8082')
    const settings = await load()
    expect(settings.connectivityCheckUrl).toBe('http://127.0.0.1:8081/generate_204')
    expect(settings.productSiteUrl).toBe('https://site.test')
    expect(settings.linkDirectoryUrl).toBe('http://127.0.0.1:8082/wp-json/link/v1/jumps')
  })
})

describe('origins handed over by the test build', () => {
  afterEach(() => {
    vi.unstubAllEnvs()
    vi.unstubAllGlobals()
  })

  it.each([
    [
      'all three replace the build-time ones',
      {
        connectivityCheckOrigin: 'http://127.0.0.1:7001',
        linkDirectoryOrigin: 'http://127.0.0.1:7002/',
        productSiteOrigin: 'http://127.0.0.1:7003',
      },
      ['http://127.0.0.1:7001/generate_204', 'http://127.0.0.1:7003', 'http://127.0.0.1:7002/wp-json/link/v1/jumps'],
    ],
    [
      'the directory follows a handed product site',
      { productSiteOrigin: 'http://127.0.0.1:7003' },
      ['https://check.test/generate_204', 'http://127.0.0.1:7003', 'http://127.0.0.1:7003/wp-json/link/v1/jumps'],
    ],
    [
      'values that are no text or blank leave the build-time ones',
      { connectivityCheckOrigin: 5, productSiteOrigin: '  ', linkDirectoryOrigin: null },
      ['https://check.test/generate_204', 'https://veyra.app', 'https://veyra.app/wp-json/link/v1/jumps'],
    ],
  ])('%s', async (_name, handed, [check, site, directory]) => {
    vi.stubEnv('VITE_CONNECTIVITY_CHECK_ORIGIN', 'https://check.test')
    vi.stubEnv('VITE_PRODUCT_SITE_ORIGIN', '')
    vi.stubEnv('VITE_LINK_DIRECTORY_ORIGIN', '')
    vi.stubGlobal('veyraTestSiteOrigins', handed)
    const settings = await load()
    expect([settings.connectivityCheckUrl, settings.productSiteUrl, settings.linkDirectoryUrl]).toEqual([
      check,
      site,
      directory,
    ])
  })
})
