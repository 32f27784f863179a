// @vitest-environment jsdom
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { FakeBridge, savedState } from './testing/fakeBridge'

const bridge = vi.hoisted(() => ({ invoke: vi.fn() }))
vi.mock('./lib/bridge', () => bridge)
const nodes = vi.hoisted(() => ({ refreshNodes: vi.fn(), loadNodesAfterStart: vi.fn(), NODE_PAGE_SIZE: 300 }))
vi.mock('./nodes', () => nodes)
const addresses = vi.hoisted(() => ({ loadAddresses: vi.fn() }))
vi.mock('./addresses', () => addresses)
const updates = vi.hoisted(() => ({ checkForUpdate: vi.fn(), openDownloadPage: vi.fn() }))
vi.mock('./updateCheck', () => updates)

let fake: FakeBridge
let page: typeof import('./state')
let wrapper: VueWrapper

async function mountApp(): Promise<VueWrapper> {
  const { default: App } = await import('./App.vue')
  wrapper = mount(App)
  await flushPromises()
  return wrapper
}

const text = (selector: string) => wrapper.get(selector).text()
const navButton = (key: string) => wrapper.get(`[data-page="${key}"]`)

beforeEach(async () => {
  fake = new FakeBridge()
  bridge.invoke.mockReset().mockImplementation(fake.invoke)
  nodes.refreshNodes.mockReset().mockResolvedValue(undefined)
  nodes.loadNodesAfterStart.mockReset().mockResolvedValue({ nodeCount: 2, aliveCount: 2, selectedName: 'HK' })
  addresses.loadAddresses.mockReset().mockResolvedValue(undefined)
  updates.checkForUpdate.mockReset().mockResolvedValue(undefined)
  vi.resetModules()
  page = await import('./state')
})

afterEach(() => {
  wrapper?.unmount()
})

describe('frame', () => {
  it('draws the start page once loaded', async () => {
    await mountApp()
    expect(fake.commands()).toEqual(['load_state', 'app_version', 'core_status', 'mihomo_version'])
    expect(text('[data-test="title"]')).toBe('开始')
    expect(wrapper.findAll('.nav-button').map((b) => b.text())).toEqual(['开始', '节点', '订阅', '地址', '关于'])
    expect(wrapper.findAll('.nav-button-active').map((b) => b.text())).toEqual(['开始'])
    expect(wrapper.findAll('.metric-card').map((c) => c.text())).toEqual([
      '系统代理系统代理已关闭',
      'mihomo未运行',
      '本地端口7890',
    ])
    expect(wrapper.find('img[alt="Veyra"]').exists()).toBe(true)
    expect(wrapper.text()).not.toContain('正在加载本地配置...')
  })

  it.each([
    ['nodes', '节点'],
    ['subscriptions', '订阅'],
    ['addresses', '地址'],
    ['about', '关于'],
    ['start', '开始'],
  ])('the header title follows a click on %s', async (key, label) => {
    await mountApp()
    if (key === 'start') await navButton('about').trigger('click')
    await navButton(key).trigger('click')
    expect(text('[data-test="title"]')).toBe(label)
    expect(wrapper.get('.nav-button-active').text()).toBe(label)
    expect(wrapper.find('.metric-card').exists()).toBe(key === 'start')
  })

  it('keeps the sidebar and header live while loading', async () => {
    let answer: (value: unknown) => void = () => {}
    fake.on('load_state', () => new Promise((resolve) => (answer = resolve)))
    await mountApp()
    expect(wrapper.get('main .empty-state').text()).toBe('正在加载本地配置...')
    expect(wrapper.find('.metric-card').exists()).toBe(false)
    expect(text('[data-test="status-line"]')).toBe('代理未开启')
    await navButton('addresses').trigger('click')
    expect(text('[data-test="title"]')).toBe('地址')
    expect(addresses.loadAddresses).toHaveBeenCalledTimes(1)
    answer(savedState())
    await flushPromises()
    expect(wrapper.text()).not.toContain('正在加载本地配置...')
  })

  it('the main button works before load_state has answered', async () => {
    fake.on('load_state', () => new Promise(() => {}))
    await mountApp()
    await wrapper.get('[data-test="main-button"]').trigger('click')
    await flushPromises()
    expect(page.errorMessage.value).toBe('请先添加订阅。')
    expect(text('[data-test="title"]')).toBe('订阅')
    expect(fake.commands()).toEqual(['load_state'])
  })
})

describe('page watch', () => {
  it('starts the directory load and the update check on entering their pages', async () => {
    await mountApp()
    await navButton('addresses').trigger('click')
    await navButton('about').trigger('click')
    expect(addresses.loadAddresses).toHaveBeenCalledTimes(1)
    expect(addresses.loadAddresses).toHaveBeenCalledWith()
    expect(updates.checkForUpdate).toHaveBeenCalledTimes(1)
  })

  it('a click on the page already shown starts nothing', async () => {
    await mountApp()
    await navButton('start').trigger('click')
    await navButton('addresses').trigger('click')
    await navButton('addresses').trigger('click')
    await navButton('about').trigger('click')
    await navButton('about').trigger('click')
    expect(addresses.loadAddresses).toHaveBeenCalledTimes(1)
    expect(updates.checkForUpdate).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['a check has ended', { checked: true }],
    ['a check runs', { status: 'checking' as const }],
  ])('entering the about page starts no check when %s', async (_name, state) => {
    await mountApp()
    Object.assign(page.updateCheck, state)
    await navButton('about').trigger('click')
    expect(updates.checkForUpdate).not.toHaveBeenCalled()
  })

  it('reacts to a page change made by an operation', async () => {
    await mountApp()
    page.currentPage.value = 'addresses'
    await flushPromises()
    expect(addresses.loadAddresses).toHaveBeenCalledTimes(1)
  })
})

describe('proxy state in the frame', () => {
  it('status line, footer and second card follow coreRunning', async () => {
    fake.on('core_status', () => true)
    fake.on('load_state', () => savedState({ activeSubscriptionId: '', selectedNodeName: '' }))
    await mountApp()
    expect(text('[data-test="status-line"]')).toBe('当前订阅：未启用订阅 · 当前节点：未选择')
    expect(text('[data-test="core-state"]')).toBe('运行中')
    expect(wrapper.get('[data-test="core-state"]').classes()).toContain('text-teal-700')
    expect(text('[data-test="metric-core"]')).toBe('mihomo运行中')
    // The flag is off: the proxy controls still offer to switch on.
    expect(text('[data-test="main-button"]')).toBe('开启')
    expect(text('[data-test="metric-proxy"]')).toBe('系统代理系统代理已关闭')
  })

  it('main button, switch and first card follow the saved flag', async () => {
    fake.on('core_status', () => true)
    fake.on('load_state', () => savedState({ systemProxyEnabled: true, selectedNodeName: 'JP 2' }))
    await mountApp()
    expect(text('[data-test="main-button"]')).toBe('关闭')
    expect(wrapper.get('[data-test="switch"]').classes()).toContain('switch-on')
    expect(wrapper.get('[data-test="switch"]').attributes('aria-checked')).toBe('true')
    expect(text('[data-test="metric-proxy"]')).toBe('系统代理系统代理已开启')
    expect(text('[data-test="status-line"]')).toBe('当前订阅：Main · 当前节点：JP 2')
  })

  it('disables both switch controls while busy', async () => {
    await mountApp()
    const controls = () => [wrapper.get('[data-test="main-button"]'), wrapper.get('[data-test="switch"]')]
    expect(controls().map((c) => c.attributes('disabled'))).toEqual([undefined, undefined])
    page.busy.value = true
    await flushPromises()
    expect(controls().map((c) => c.attributes('disabled'))).toEqual(['', ''])
  })

  it('the switch turns the proxy on and the frame follows', async () => {
    await mountApp()
    await wrapper.get('[data-test="switch"]').trigger('click')
    await flushPromises()
    expect(fake.commands()).toContain('start_proxy')
    expect(text('[data-test="main-button"]')).toBe('关闭')
    expect(text('[data-test="core-state"]')).toBe('运行中')
    expect(text('[data-test="notice"]')).toBe('系统代理已开启。已加载 2 个节点，可用 2 个，当前节点：HK。')
  })

  it('after a failed switch-on everything reads "off" again', async () => {
    nodes.loadNodesAfterStart.mockRejectedValue('mihomo API 返回 502 Bad Gateway: x')
    await mountApp()
    // The core runs on: the failure is the answer's own.
    fake.on('core_status', () => true)
    await wrapper.get('[data-test="main-button"]').trigger('click')
    await flushPromises()
    expect(text('[data-test="error"]')).toBe('mihomo API 返回 502 Bad Gateway: x')
    expect(text('[data-test="status-line"]')).toBe('代理未开启')
    expect(text('[data-test="core-state"]')).toBe('未运行')
    expect(text('[data-test="main-button"]')).toBe('开启')
    expect(text('[data-test="metric-proxy"]')).toBe('系统代理系统代理已关闭')
    expect(wrapper.get('[data-test="switch"]').classes()).not.toContain('switch-on')
  })
})

describe('banners', () => {
  it('show one at a time and survive a page change', async () => {
    await mountApp()
    page.showNotice('订阅已保存。')
    await flushPromises()
    expect(text('[data-test="notice"]')).toBe('订阅已保存。')
    page.showError('Permission denied')
    await flushPromises()
    expect(wrapper.find('[data-test="notice"]').exists()).toBe(false)
    expect(text('[data-test="error"]')).toBe('Permission denied')
    await navButton('nodes').trigger('click')
    await navButton('about').trigger('click')
    expect(text('[data-test="error"]')).toBe('Permission denied')
  })
})
