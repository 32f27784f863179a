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
  const many = (count: number, name = (i: number) => `n${i}`) =>
    Array.from({ length: count }, (_, i) => node(name(i), { delay: i + 1 }))
  const more = () => wrapper.find('[data-test="more-nodes"]')
  // How many rows the table holds, drawn or not, and where the drawn ones lie in it.
  const shownCount = () => page.visibleNodes.value.length
  const rowIndexes = () => {
    const names = page.visibleNodes.value.map((n) => n.name)
    return rowNames().map((name) => names.indexOf(name))
  }
  const body = () => wrapper.get('tbody').element as HTMLElement
  const frame = () => wrapper.get('.address-list-wrap').element as HTMLElement
  // The whole table's height as the frame scrolls it: the space above and
  // below the drawn rows and the rows themselves.
  const tableHeight = () =>
    parseFloat(body().style.paddingTop) +
    parseFloat(body().style.paddingBottom) +
    rows().reduce((sum, row) => sum + row.element.getBoundingClientRect().height, 0)

  async function scrollTo(top: number): Promise<void> {
    frame().scrollTop = top
    frame().dispatchEvent(new Event('scroll'))
    await flushPromises()
  }

  // The window's layout, which jsdom has not: the smallest window, a frame
  // 520 high, rows 63 high, and 105 for a row whose name wraps onto three lines.
  beforeEach(() => {
    vi.stubGlobal('innerHeight', 680)
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(520)
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(700)
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      const name = this.matches('[data-test="node-row"]') ? (this.querySelector('td')?.title ?? '') : null
      return { height: name === null ? 0 : name.startsWith('wide') ? 105 : 63 } as DOMRect
    })
  })
  afterEach(() => {
    vi.restoreAllMocks()
    vi.unstubAllGlobals()
  })

  it('650 nodes: 300 shown at a time, a refresh brings 300 back, and only the rows in view are drawn', async () => {
    proxyOn()
    page.nodeList.value = many(650)
    await mountPage()
    expect(shownCount()).toBe(300)
    expect(rowIndexes()).toEqual([...Array(rows().length).keys()])
    // A window 680 high and 480 px below it: 19 rows, never 300.
    expect(rows().length).toBe(19)
    expect(tableHeight()).toBe(300 * 63)
    expect(more().text()).toBe('继续显示 300 个节点')
    await more().trigger('click')
    expect(shownCount()).toBe(600)
    expect(more().text()).toBe('继续显示 50 个节点')
    await more().trigger('click')
    expect(shownCount()).toBe(650)
    expect(tableHeight()).toBe(650 * 63)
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
    expect(shownCount()).toBe(300)
    expect(more().text()).toBe('继续显示 300 个节点')
  })

  it('20,000 shown: the rows in view at any place, in order, and the last row at the end', async () => {
    proxyOn()
    page.nodeList.value = many(20000)
    page.visibleLimit.value = 20000
    await mountPage()
    const names = page.visibleNodes.value.map((n) => n.name)
    for (const top of [63 * 10_000 + 20, 63 * 20_000 - 520]) {
      await scrollTo(top)
      const first = rowIndexes()[0]!
      expect(first % 2).toBe(0)
      expect(rowIndexes()).toEqual(Array.from({ length: rows().length }, (_, i) => first + i))
      expect(rowNames()).toEqual(names.slice(first, first + rows().length))
      expect(parseFloat(body().style.paddingTop)).toBe(first * 63)
      expect(first * 63).toBeLessThanOrEqual(top - 480 + 63)
      expect((first + rows().length) * 63).toBeGreaterThanOrEqual(Math.min(top + 680 + 480, 20000 * 63))
      expect(rows().length).toBeLessThan(30)
      expect(tableHeight()).toBe(20000 * 63)
    }
    expect(rowIndexes().at(-1)).toBe(19999)
    expect(more().exists()).toBe(false)
  })

  it('rows are placed by their measured heights, and a jump keeps the row it lands on at the top', async () => {
    proxyOn()
    // Below the first rows every fourth name wraps onto three lines; the rows
    // not drawn yet count as tall as most drawn ones.
    page.nodeList.value = many(400, (i) => (i > 50 && i % 4 === 3 ? `wide ${i}` : `n${i}`))
    page.visibleLimit.value = 400
    await mountPage()
    const real = (n: NodeEntry) => (n.name.startsWith('wide') ? 105 : 63)
    const sumOf = (list: NodeEntry[]) => list.reduce((sum, n) => sum + real(n), 0)

    await scrollTo(63 * 200)
    // Where the view's top lies among the drawn rows.
    const atTop = () => {
      let y = parseFloat(body().style.paddingTop)
      for (const [i, row] of rows().entries()) {
        const height = row.element.getBoundingClientRect().height
        if (frame().scrollTop < y + height) return [rowIndexes()[i], frame().scrollTop - y]
        y += height
      }
      return null
    }
    expect(atTop()).toEqual([200, 0])

    // Scrolled down from the top as a user does, every row above is measured.
    for (let top = 0; top <= 63 * 100; top += 300) await scrollTo(top)
    const first = rowIndexes()[0]!
    expect(parseFloat(body().style.paddingTop)).toBe(sumOf(page.visibleNodes.value.slice(0, first)))
    expect(rows().map((row) => row.element.getBoundingClientRect().height)).toEqual(
      page.visibleNodes.value.slice(first, first + rows().length).map(real),
    )
  })

  it('a choice in a row far down marks that row, and the mark stays when it scrolls out and back', async () => {
    proxyOn()
    page.nodeList.value = many(1200)
    page.visibleLimit.value = 1200
    await mountPage()
    await scrollTo(63 * 900)
    const row = rows()[10]!
    const name = row.get('td').text()
    await row.get('[data-test="choose-node"]').trigger('click')
    await flushPromises()
    await scrollTo(0)
    expect(rows().some((r) => r.classes().includes('node-row-selected'))).toBe(false)
    await scrollTo(63 * 900)
    const chosen = rows().filter((r) => r.classes().includes('node-row-selected'))
    expect(chosen.map((r) => [r.get('td').text(), r.get('[data-test="choose-node"]').text()])).toEqual([[name, '当前']])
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
    const cell = wrapper.get('tfoot td')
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
