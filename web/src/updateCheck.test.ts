// @vitest-environment jsdom
// The about page in the page frame, over a stand-in bridge: the update check's
// answers, when it runs, and the download link.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { FakeBridge } from './testing/fakeBridge'
import { PACKAGE_VERSION } from './testing/packageVersion'

const bridge = vi.hoisted(() => ({ invoke: vi.fn() }))
vi.mock('./lib/bridge', () => bridge)

const OPEN_URL = 'plugin:opener|open_url'

let fake: FakeBridge
let wrapper: VueWrapper
let site: string

interface Deferred {
  resolve: (value: unknown) => void
  reject: (reason: unknown) => void
}

/** Makes check_update wait until the test answers; returns the open calls. */
function holdChecks(): Deferred[] {
  const held: Deferred[] = []
  fake.on('check_update', () => new Promise((resolve, reject) => held.push({ resolve, reject })))
  return held
}

function answer(overrides: Record<string, unknown> = {}) {
  return {
    available: false,
    currentVersion: PACKAGE_VERSION,
    version: null,
    date: null,
    body: null,
    downloadUrl: null,
    ...overrides,
  }
}

async function mountApp(): Promise<void> {
  const { default: App } = await import('./App.vue')
  site = (await import('./lib/siteSettings')).productSiteUrl
  wrapper = mount(App)
  await flushPromises()
}

async function go(page: string): Promise<void> {
  await wrapper.get(`[data-page="${page}"]`).trigger('click')
  await flushPromises()
}

const checkButton = () => wrapper.get('[data-test="check-update"]')
const message = () => wrapper.get('[data-test="update-message"]')

// The first import transforms the whole page; later ones only evaluate it.
beforeAll(async () => {
  await import('./App.vue')
}, 60_000)

beforeEach(() => {
  fake = new FakeBridge()
  fake.on('check_update', () => answer())
  fake.on(OPEN_URL, () => null)
  bridge.invoke.mockReset().mockImplementation(fake.invoke)
  vi.resetModules()
})

afterEach(() => {
  wrapper?.unmount()
  vi.restoreAllMocks()
})

describe('about page', () => {
  it('shows the versions, the privacy note and the site, which it opens', async () => {
    await mountApp()
    await go('about')
    expect(wrapper.get('[data-test="app-version"]').text()).toBe(PACKAGE_VERSION)
    expect(wrapper.get('[data-test="core-version"]').text()).toBe('Mihomo Meta v1.19.0')
    expect(wrapper.get('.panel img').attributes('alt')).toBe('Veyra')
    expect(wrapper.text()).toContain('隐私说明：订阅地址和节点信息只保存在本机。')
    expect(wrapper.get('[data-test="product-site"]').text()).toBe(site)
    await wrapper.get('[data-test="product-site"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf(OPEN_URL).map((call) => call.args)).toEqual([{ url: site }])
  })

  it.each([
    [
      'a newer release with notes',
      answer({
        available: true,
        version: '0.2.0',
        body: '修复 <b>问题</b>\n第二行',
        downloadUrl: 'https://dl.test/0.2.0',
      }),
      { text: '发现新版本 0.2.0。', colour: 'text-teal-700', version: '0.2.0', notes: '修复 <b>问题</b>\n第二行' },
    ],
    [
      'a newer release without notes',
      answer({ available: true, version: '0.2.0', body: '' }),
      { text: '发现新版本 0.2.0。', colour: 'text-teal-700', version: '0.2.0', notes: null },
    ],
    [
      'a newer release with an empty version',
      answer({ available: true, version: '', body: 'x' }),
      { text: `当前已是最新版本 ${PACKAGE_VERSION}。`, colour: 'text-neutral-700', version: null, notes: null },
    ],
    [
      'a newer release with a null version',
      answer({ available: true, version: null }),
      { text: `当前已是最新版本 ${PACKAGE_VERSION}。`, colour: 'text-neutral-700', version: null, notes: null },
    ],
    [
      'no newer release',
      answer({ currentVersion: '0.1.6' }),
      { text: '当前已是最新版本 0.1.6。', colour: 'text-neutral-700', version: null, notes: null },
    ],
  ])('shows %s', async (_case, reply, expected) => {
    fake.on('check_update', () => reply)
    await mountApp()
    await go('about')
    expect(fake.callsOf('check_update')).toEqual([{ cmd: 'check_update', args: {} }])
    expect(message().text()).toBe(expected.text)
    expect(message().classes()).toContain(expected.colour)
    const row = wrapper.find('[data-test="available-row"]')
    expect(row.exists() ? wrapper.get('[data-test="available-version"]').text() : null).toBe(expected.version)
    const notes = wrapper.find('[data-test="release-notes"]')
    // The notes are text: markup stays visible as written, nothing of it is drawn.
    expect(notes.exists() ? notes.element.textContent?.trim() : null).toBe(expected.notes)
    expect(wrapper.find('[data-test="release-notes"] b').exists()).toBe(false)
    expect(checkButton().attributes('disabled')).toBeUndefined()
  })

  it("a rejection shows its own text in red, never the backend's", async () => {
    fake.fail('check_update', '更新检查失败：Could not resolve host')
    await mountApp()
    await go('about')
    expect(message().text()).toBe('暂时无法检查更新，请稍后重试。')
    expect(message().classes()).toContain('text-red-700')
    expect(wrapper.text()).not.toContain('Could not resolve host')
    expect(wrapper.text()).not.toContain('发现新版本')
    expect(wrapper.find('[data-test="error"]').exists()).toBe(false)
  })

  it('checks once on entry: not again during the check, nor after it; "检查" does', async () => {
    const held = holdChecks()
    await mountApp()
    await go('about')
    expect(message().text()).toBe('正在检查更新...')
    expect(checkButton().attributes('disabled')).toBeDefined()
    expect(checkButton().get('svg').classes()).toContain('animate-spin')
    await go('start')
    await go('about')
    expect(held).toHaveLength(1)

    held[0]?.reject('offline')
    await flushPromises()
    expect(message().text()).toBe('暂时无法检查更新，请稍后重试。')
    expect(checkButton().get('svg').classes()).not.toContain('animate-spin')
    await go('start')
    await go('about')
    expect(held).toHaveLength(1)

    await checkButton().trigger('click')
    expect(held).toHaveLength(2)
    expect(message().text()).toBe('正在检查更新...')
    held[1]?.resolve(answer())
    await flushPromises()
    expect(message().text()).toBe(`当前已是最新版本 ${PACKAGE_VERSION}。`)
  })

  it('a new check hides the newer release at once; it comes back only if reported again', async () => {
    const held = holdChecks()
    await mountApp()
    await go('about')
    held[0]?.resolve(answer({ available: true, version: '0.2.0', body: 'notes' }))
    await flushPromises()
    expect(wrapper.find('[data-test="available-row"]').exists()).toBe(true)

    await checkButton().trigger('click')
    expect(wrapper.find('[data-test="available-row"]').exists()).toBe(false)
    expect(wrapper.find('[data-test="release-notes"]').exists()).toBe(false)
    held[1]?.resolve(answer())
    await flushPromises()
    expect(wrapper.find('[data-test="available-row"]').exists()).toBe(false)
  })

  it.each([
    ['its download address', 'https://dl.test/veyra-0.2.0.exe', 'https://dl.test/veyra-0.2.0.exe'],
    ['the product site without one', null, 'SITE'],
    ['the product site for an empty one', '', 'SITE'],
  ])('"手动下载" opens %s', async (_case, downloadUrl, opened) => {
    fake.on('check_update', () => answer({ available: true, version: '0.2.0', downloadUrl }))
    await mountApp()
    await go('about')
    await wrapper.get('[data-test="download"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf(OPEN_URL).map((call) => call.args)).toEqual([{ url: opened === 'SITE' ? site : opened }])
  })
})
