// @vitest-environment jsdom
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { FakeBridge, savedState } from '../testing/fakeBridge'
import type { NodeEntry } from '../types'

const bridge = vi.hoisted(() => ({ invoke: vi.fn() }))
vi.mock('../lib/bridge', () => bridge)

let fake: FakeBridge
let page: typeof import('../state')
let wrapper: VueWrapper

function node(name: string, overrides: Partial<NodeEntry> = {}): NodeEntry {
  return { name, type: 'Shadowsocks', delay: 100, alive: true, selected: false, testing: false, ...overrides }
}

function proxyOn(on = true): void {
  Object.assign(page.appState.settings, savedState({ systemProxyEnabled: on }).settings)
}

async function mountPage(): Promise<VueWrapper> {
  const { default: NodesPage } = await import('./NodesPage.vue')
  wrapper = mount(NodesPage)
  await flushPromises()
  return wrapper
}

const rows = () => wrapper.findAll('[data-test="node-row"]')
const rowNames = () => rows().map((row) => row.find('td').text())
const buttons = () => [wrapper.get('[data-test="update-nodes"]'), wrapper.get('[data-test="test-delays"]')]
const disabled = () => buttons().map((button) => button.attributes('disabled') !== undefined)

beforeEach(async () => {
  fake = new FakeBridge()
  bridge.invoke.mockReset().mockImplementation(fake.invoke)
  vi.resetModules()
  page = await import('../state')
})

afterEach(() => {
  wrapper?.unmount()
})

describe('nodes page states', () => {
  it('proxy off: the hint, and both buttons disabled', async () => {
    proxyOn(false)
    page.nodeList.value = [node('a')]
    await mountPage()
    expect(wrapper.get('.empty-state').text()).toBe('开启代理后会自动加载节点并测试延迟。')
    expect(wrapper.find('table').exists()).toBe(false)
    expect(disabled()).toEqual([true, true])
    expect(wrapper.get('[data-test="node-filter"]').attributes('placeholder')).toBe('筛选节点或协议')
  })

  it.each([
    ['busy', true, ['正在获取节点', '正在更新订阅并测试延迟。'], [true, true]],
    ['idle', false, ['暂未获取到节点', '请检查订阅状态，或点击「更新列表」重试。'], [false, false]],
  ])('proxy on, no nodes, %s', async (_name, busy, lines, buttonsDisabled) => {
    proxyOn()
    page.busy.value = busy
    await mountPage()
    expect(wrapper.findAll('[data-test="nodes-guide"] p').map((p) => p.text())).toEqual(lines)
    expect(disabled()).toEqual(buttonsDisabled)
  })

  it('the table: columns, cells and the selected row', async () => {
    proxyOn()
    page.nodeList.value = [
      node('slow', { delay: 1500, type: 'Vmess' }),
      node('mine', { delay: 80, selected: true }),
      node('dead', { alive: false, delay: null, type: 'Http' }),
    ]
    await mountPage()
    expect(wrapper.findAll('th').map((th) => th.text())).toEqual(['节点名称', '协议', '延迟', '状态', '选择'])
    expect(rows().map((row) => row.findAll('td').map((td) => td.text()))).toEqual([
      ['mine', 'Shadowsocks', '80 ms', '可用', '当前'],
      ['slow', 'Vmess', '1500 ms', '可用', '选择'],
      ['dead', 'Http', '测试超时', '测试失败', '选择'],
    ])
    expect(rows().map((row) => row.classes().includes('node-row-selected'))).toEqual([true, false, false])
    expect(rows()[0].get('.delay-text').classes()).toContain('delay-fast')
    expect(rows()[1].get('.delay-text').classes()).toContain('delay-slow')
    expect(rows()[2].get('.node-status-text').classes()).toContain('node-status-bad')
    expect(rows()[0].get('.node-status-text').classes()).toContain('node-status-ok')
    expect(rows().map((row) => row.get('[data-test="choose-node"]').attributes('disabled') !== undefined)).toEqual([
      true,
      false,
      false,
    ])
  })

  it("while testing: the button's label and spinning icon, and no choice", async () => {
    proxyOn()
    page.nodeList.value = [node('a'), node('b')]
    page.testing.value = true
    await mountPage()
    const test = wrapper.get('[data-test="test-delays"]')
    expect(test.text()).toBe('测试中...')
    expect(test.get('svg').classes()).toContain('animate-spin')
    expect(rows().map((row) => row.get('[data-test="choose-node"]').attributes('disabled'))).toEqual(['', ''])
    page.testing.value = false
    await flushPromises()
    expect(test.text()).toBe('延迟测试')
    expect(test.get('svg').classes()).not.toContain('animate-spin')
  })

  it('a choice button chooses the node, busy or not', async () => {
    proxyOn()
    page.busy.value = true
    page.nodeList.value = [node('a', { selected: true }), node('b', { delay: 150 })]
    await mountPage()
    await rows()[1].get('[data-test="choose-node"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('mihomo_request').map((call) => call.args.body)).toEqual([{ name: 'b' }])
    expect(rows().map((row) => row.classes().includes('node-row-selected'))).toEqual([false, true])
  })

  it('a refused choice leaves the table as it was and shows no banner', async () => {
    proxyOn()
    page.nodeList.value = [node('a', { selected: true }), node('b', { delay: 150 })]
    fake.fail('mihomo_request', 'mihomo API 返回 400 Bad Request: x')
    await mountPage()
    await rows()[1].get('[data-test="choose-node"]').trigger('click')
    await flushPromises()
    expect(rows().map((row) => row.classes().includes('node-row-selected'))).toEqual([true, false])
    expect(page.errorMessage.value).toBe('')
  })
})

describe('long lists', () => {
  const many = (count: number) => Array.from({ length: count }, (_, i) => node(`n${i}`, { delay: i + 1 }))
  const more = () => wrapper.find('[data-test="more-nodes"]')

  it('650 nodes: 300 rows at a time, and a refresh brings 300 back', async () => {
    proxyOn()
    page.nodeList.value = many(650)
    await mountPage()
    expect(rows()).toHaveLength(300)
    expect(more().text()).toBe('继续显示 300 个节点')
    await more().trigger('click')
    expect(rows()).toHaveLength(600)
    expect(more().text()).toBe('继续显示 50 个节点')
    await more().trigger('click')
    expect(rows()).toHaveLength(650)
    expect(more().exists()).toBe(false)

    const { refreshNodes } = await import('../nodes')
    const list = many(650)
    fake.on('mihomo_request', (args) =>
      args.path === '/proxies'
        ? { proxies: { VEYRA: { all: list.map((n) => n.name), now: '' } } }
        : { proxies: list.map((n) => ({ name: n.name, type: 'Http', alive: true, history: [{ delay: n.delay }] })) },
    )
    await refreshNodes()
    await flushPromises()
    expect(rows()).toHaveLength(300)
    expect(more().text()).toBe('继续显示 300 个节点')
  })

  it('opened on 1,000 shown rows: the first 300 at once, the rest a batch per frame, in order', async () => {
    proxyOn()
    const list = many(1200)
    page.nodeList.value = list
    page.visibleLimit.value = 1000
    await mountPage()
    expect(rows()).toHaveLength(300)
    // The last row waits until every shown row is there.
    expect(more().exists()).toBe(false)
    const counts: number[] = []
    while (rows().length < 1000) {
      await new Promise((resolve) => requestAnimationFrame(resolve))
      await flushPromises()
      counts.push(rows().length)
    }
    expect([...new Set(counts)].filter((count) => count > 300)).toEqual([600, 900, 1000])
    expect(rowNames()).toEqual(page.visibleNodes.value.map((n) => n.name))
    expect(more().text()).toBe('继续显示 200 个节点')
    await more().trigger('click')
    expect(rows()).toHaveLength(1200)
  })

  it('a choice while the rows are drawn in batches marks its row', async () => {
    proxyOn()
    page.nodeList.value = many(900)
    page.visibleLimit.value = 900
    await mountPage()
    const name = page.visibleNodes.value[0]?.name ?? ''
    await rows()[0]?.get('[data-test="choose-node"]').trigger('click')
    await flushPromises()
    while (rows().length < 900) {
      await new Promise((resolve) => requestAnimationFrame(resolve))
      await flushPromises()
    }
    expect(rows()[0]?.classes()).toContain('node-row-selected')
    expect(rows()[0]?.get('[data-test="choose-node"]').text()).toBe('当前')
    expect(page.appState.settings.selectedNodeName).toBe(name)
  })

  it.each([
    ['an upper-case filter finds a lower-case type', 'HTTP', ['web']],
    ['the name, ignoring case', 'hk', ['HK 01', 'hk 02']],
    ['blanks only show everything', '   ', ['HK 01', 'hk 02', 'web']],
  ])('filter: %s', async (_name, filter, names) => {
    proxyOn()
    page.nodeList.value = [
      node('HK 01', { delay: 10 }),
      node('hk 02', { delay: 20 }),
      node('web', { delay: 30, type: 'http' }),
    ]
    await mountPage()
    await wrapper.get('[data-test="node-filter"]').setValue(filter)
    expect(rowNames()).toEqual(names)
  })

  it('a filter that matches nothing: "暂无节点"', async () => {
    proxyOn()
    page.nodeList.value = [node('a')]
    await mountPage()
    await wrapper.get('[data-test="node-filter"]').setValue('zzz')
    expect(rows()).toHaveLength(0)
    const cell = wrapper.get('tbody td')
    expect([cell.text(), cell.attributes('colspan')]).toEqual(['暂无节点', '5'])
  })
})

describe('the toolbar buttons', () => {
  it('"更新列表" runs the update and disables both buttons while it runs', async () => {
    proxyOn()
    page.nodeList.value = [node('a')]
    fake.hold('mihomo_request')
    await mountPage()
    await wrapper.get('[data-test="update-nodes"]').trigger('click')
    expect(disabled()).toEqual([true, true])
    expect(fake.pending().map((call) => [call.args.method, call.args.path])).toEqual([
      ['PUT', '/providers/proxies/active'],
    ])
  })

  it('"延迟测试" starts the group test', async () => {
    proxyOn()
    page.nodeList.value = [node('a')]
    fake.hold('mihomo_request')
    await mountPage()
    await wrapper.get('[data-test="test-delays"]').trigger('click')
    expect(wrapper.get('[data-test="test-delays"]').text()).toBe('测试中...')
    expect(String(fake.pending()[0]?.args.path)).toMatch(/^\/group\/VEYRA\/delay\?url=/)
  })
})
