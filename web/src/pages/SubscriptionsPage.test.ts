// @vitest-environment jsdom
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { FakeBridge, savedState, subscription } from '../testing/fakeBridge'

const bridge = vi.hoisted(() => ({ invoke: vi.fn() }))
vi.mock('../lib/bridge', () => bridge)
const nodes = vi.hoisted(() => ({ refreshNodes: vi.fn(), loadNodesAfterStart: vi.fn() }))
vi.mock('../nodes', () => nodes)
const addresses = vi.hoisted(() => ({ loadAddresses: vi.fn() }))
vi.mock('../addresses', () => addresses)

let fake: FakeBridge
let page: typeof import('../state')
let wrapper: VueWrapper

const rows = [
  subscription({ id: 'a', name: 'Alpha', remark: 'work', enabled: true, status: 'active', nodeCount: 42 }),
  subscription({ id: 'b', name: 'Beta', enabled: false, status: 'error', lastError: 'x', nodeCount: 3 }),
  subscription({ id: 'c', name: 'Gamma', enabled: false, status: 'idle', lastUpdatedAt: '2026-03-04T15:06:07.890Z' }),
]

async function showPage(state = savedState({}, rows)): Promise<void> {
  // A copy per start: the operations change the loaded records in place.
  fake.on('load_state', () => structuredClone(state))
  const { default: App } = await import('../App.vue')
  wrapper = mount(App, { attachTo: document.body })
  await flushPromises()
  page.currentPage.value = 'subscriptions'
  await flushPromises()
}

const editor = () => wrapper.find('[data-test="subscription-editor"]')
const cells = (test: string) => wrapper.findAll(`[data-test="${test}"]`).map((cell) => cell.text())
const button = (test: string, row = 0) => wrapper.findAll(`[data-test="${test}"]`)[row]

async function type(test: string, text: string): Promise<void> {
  await wrapper.get(`[data-test="${test}"]`).setValue(text)
}

// The first import compiles the whole page; later imports after a module
// reset reuse that, so no single test carries the cost.
beforeAll(async () => {
  await import('../App.vue')
}, 60_000)

beforeEach(async () => {
  fake = new FakeBridge()
  fake.on('fetch_subscription_metadata', () => ({ nodeCount: 12 }))
  bridge.invoke.mockReset().mockImplementation(fake.invoke)
  nodes.refreshNodes.mockReset().mockResolvedValue(undefined)
  nodes.loadNodesAfterStart.mockReset().mockResolvedValue({ nodeCount: 0, aliveCount: 0, selectedName: '' })
  addresses.loadAddresses.mockReset().mockResolvedValue(undefined)
  vi.resetModules()
  page = await import('../state')
})

afterEach(() => {
  wrapper?.unmount()
  vi.restoreAllMocks()
})

describe('the table', () => {
  it('shows one row per subscription with its five cells', async () => {
    await showPage()
    expect(wrapper.findAll('th').map((cell) => cell.text())).toEqual(['名称', '状态', '节点数', '最近更新', '操作'])
    expect(cells('subscription-name')).toEqual(['Alpha', 'Beta', 'Gamma'])
    expect(cells('subscription-remark')).toEqual(['work', '本地订阅', '本地订阅'])
    expect(cells('subscription-status')).toEqual(['已启用', '异常', '未启用'])
    expect(wrapper.findAll('[data-test="subscription-status"]').map((cell) => cell.classes())).toEqual([
      ['subscription-status-text', 'subscription-status-active'],
      ['subscription-status-text', 'subscription-status-error'],
      ['subscription-status-text', 'subscription-status-muted'],
    ])
    expect(cells('subscription-nodes')).toEqual(['42', '3', '0'])
    expect(cells('subscription-updated')).toEqual([
      '未更新',
      '未更新',
      new Date('2026-03-04T15:06:07.890Z').toLocaleString('zh-CN', { hour12: false }),
    ])
    expect(cells('subscription-enable')).toEqual(['当前', '启用', '启用'])
    expect(wrapper.findAll('[data-test="subscription-enable"]').map((b) => b.attributes('disabled'))).toEqual([
      '',
      undefined,
      undefined,
    ])
    expect(cells('subscription-edit')).toEqual(['编辑', '编辑', '编辑'])
    expect(cells('subscription-delete')).toEqual(['删除', '删除', '删除'])
  })

  it('leaves only the header row for an empty list', async () => {
    await showPage(savedState({}, []))
    expect(wrapper.findAll('tr')).toHaveLength(1)
  })

  it.each([
    ['an empty list', [], false, true],
    ['while busy', rows, true, true],
    ['a list, not busy', rows, false, false],
  ])('"更新全部" with %s', async (_name, list, busy, disabled) => {
    await showPage(savedState({}, list))
    page.busy.value = busy
    await flushPromises()
    expect(button('update-all').attributes('disabled') !== undefined).toBe(disabled)
    expect(button('add-subscription').attributes('disabled')).toBeUndefined()
  })

  it('"启用" enables that row and "更新全部" refreshes every row', async () => {
    await showPage()
    await button('subscription-enable', 2).trigger('click')
    await flushPromises()
    expect(cells('subscription-status')).toEqual(['未启用', '异常', '已启用'])
    expect(cells('subscription-enable')).toEqual(['启用', '启用', '当前'])
    expect(wrapper.get('[data-test="notice"]').text()).toBe('已启用订阅「Gamma」。')

    await button('update-all').trigger('click')
    await flushPromises()
    expect(cells('subscription-nodes')).toEqual(['12', '12', '12'])
    expect(cells('subscription-status')).toEqual(['未启用', '未启用', '已启用'])
    expect(wrapper.get('[data-test="notice"]').text()).toBe('订阅更新完成。')
  })

  it('"删除" asks first and removes the row once confirmed', async () => {
    await showPage()
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true)
    await button('subscription-delete', 1).trigger('click')
    await flushPromises()
    expect(cells('subscription-name')).toEqual(['Alpha', 'Beta', 'Gamma'])
    await button('subscription-delete', 1).trigger('click')
    await flushPromises()
    expect(confirm.mock.calls).toEqual([['确定删除订阅「Beta」吗？'], ['确定删除订阅「Beta」吗？']])
    expect(cells('subscription-name')).toEqual(['Alpha', 'Gamma'])
    expect(wrapper.get('[data-test="notice"]').text()).toBe('订阅已删除。')
  })
})

describe('the editor dialog', () => {
  it('opens empty for "新增", lies over the whole window and takes the focus', async () => {
    await showPage()
    expect(editor().exists()).toBe(false)
    await button('add-subscription').trigger('click')
    expect(editor().exists()).toBe(true)
    expect(editor().classes()).toEqual(expect.arrayContaining(['fixed', 'inset-0', 'z-50']))
    // Outside the scrolling main area, so the sticky header (z-10) lies below it.
    expect(wrapper.find('main [data-test="subscription-editor"]').exists()).toBe(false)
    expect(editor().get('h2').text()).toBe('新增订阅')
    expect(
      editor()
        .findAll('label')
        .map((label) => label.text()),
    ).toEqual(['名称', '订阅地址', '备注'])
    expect(
      editor()
        .findAll('input')
        .map((input) => [input.element.value, input.attributes('placeholder')]),
    ).toEqual([
      ['', '订阅名称'],
      ['', 'https://...'],
      ['', '可选'],
    ])
    expect(
      editor()
        .findAll('button')
        .map((b) => [b.text(), b.attributes('type')]),
    ).toEqual([
      ['取消', 'button'],
      ['保存', 'submit'],
    ])
    expect(document.activeElement).toBe(wrapper.get('[data-test="draft-name"]').element)
  })

  it('opens filled for "编辑" and saves the trimmed texts', async () => {
    await showPage()
    await button('subscription-edit', 1).trigger('click')
    expect(editor().get('h2').text()).toBe('编辑订阅')
    expect(
      editor()
        .findAll('input')
        .map((input) => input.element.value),
    ).toEqual(['Beta', 'https://example.com/sub', ''])
    await type('draft-name', '  Beta 2 ')
    const { subscriptionDraft } = await import('../subscriptions')
    expect(subscriptionDraft.name).toBe('  Beta 2 ')
    await editor().get('form').trigger('submit')
    await flushPromises()
    expect(editor().exists()).toBe(false)
    expect(cells('subscription-name')).toEqual(['Alpha', 'Beta 2', 'Gamma'])
    expect(cells('subscription-status')).toEqual(['已启用', '未启用', '未启用'])
    expect(fake.lastSaved().subscriptions[1].name).toBe('Beta 2')
    expect(wrapper.get('[data-test="notice"]').text()).toBe('订阅已保存。')
  })

  it('submits by Enter with the browser submission suppressed', async () => {
    await showPage(savedState({}, []))
    await button('add-subscription').trigger('click')
    await type('draft-name', 'Mine')
    await type('draft-url', 'https://mine.test/sub')
    const submit = new Event('submit', { cancelable: true })
    editor().get('form').element.dispatchEvent(submit)
    await flushPromises()
    expect(submit.defaultPrevented).toBe(true)
    expect(cells('subscription-name')).toEqual(['Mine'])
    expect(cells('subscription-status')).toEqual(['已启用'])
    expect(cells('subscription-nodes')).toEqual(['0'])
    expect(cells('subscription-updated')).toEqual(['未更新'])
    expect(fake.callsOf('fetch_subscription_metadata')).toEqual([])
  })

  it('stays open with what was typed when saving is refused', async () => {
    await showPage()
    await button('add-subscription').trigger('click')
    await type('draft-name', 'X')
    await type('draft-url', 'example.com')
    await editor().get('form').trigger('submit')
    await flushPromises()
    expect(editor().exists()).toBe(true)
    expect(wrapper.get('[data-test="draft-url"]').element).toHaveProperty('value', 'example.com')
    expect(wrapper.get('[data-test="error"]').text()).toBe('订阅地址不是合法 URL。')
  })

  it('makes the page behind inert while it shows, so no key or click reaches it', async () => {
    await showPage()
    expect(wrapper.get('aside').attributes('inert')).toBeUndefined()
    expect(wrapper.get('main').attributes('inert')).toBeUndefined()
    await button('add-subscription').trigger('click')
    expect(wrapper.get('aside').attributes()).toHaveProperty('inert')
    expect(wrapper.get('main').attributes()).toHaveProperty('inert')
    expect(editor().attributes('inert')).toBeUndefined()
    expect(document.activeElement?.getAttribute('data-test')).toBe('draft-name')
    await wrapper.get('[data-test="draft-cancel"]').trigger('click')
    expect(wrapper.get('aside').attributes('inert')).toBeUndefined()
    expect(wrapper.get('main').attributes('inert')).toBeUndefined()
  })

  it.each([
    ['"取消"', 'draft-cancel', 'add-subscription', 0],
    ['saving', 'draft-save', 'subscription-edit', 1],
  ])('closed by %s, it gives the focus back to the button that opened it', async (_name, closer, opener, row) => {
    await showPage()
    const opening = button(opener, row).element as HTMLElement
    opening.focus()
    await button(opener, row).trigger('click')
    expect(document.activeElement).not.toBe(opening)
    await wrapper.get(`[data-test="${closer}"]`).trigger(closer === 'draft-save' ? 'submit' : 'click')
    await flushPromises()
    expect(editor().exists()).toBe(false)
    expect(document.activeElement).toBe(opening)
  })

  it.each([
    ['an empty name', '', 'https://a.example/sub', '订阅名称和地址不能为空。'],
    ['an address that does not parse', 'X', 'example.com', '订阅地址不是合法 URL。'],
  ])('shows its refusal of %s inside itself, not only in the banner behind', async (_name, name, url, message) => {
    await showPage()
    await button('add-subscription').trigger('click')
    expect(editor().find('[data-test="draft-error"]').exists()).toBe(false)
    await type('draft-name', name)
    await type('draft-url', url)
    await editor().get('form').trigger('submit')
    await flushPromises()
    expect(editor().get('[data-test="draft-error"]').text()).toBe(message)
    expect(editor().get('[role="alert"]').text()).toBe(message)
    expect(wrapper.get('[data-test="error"]').text()).toBe(message)
    // The next opening starts without it.
    await wrapper.get('[data-test="draft-cancel"]').trigger('click')
    await button('add-subscription').trigger('click')
    expect(editor().find('[data-test="draft-error"]').exists()).toBe(false)
  })

  it('neither the backdrop nor a key closes it; "取消" does and saves nothing', async () => {
    await showPage()
    await button('add-subscription').trigger('click')
    await type('draft-name', 'typed')
    await editor().trigger('click')
    for (const key of ['Escape', 'Enter', 'Backspace']) await editor().trigger('keydown', { key })
    expect(editor().exists()).toBe(true)
    await wrapper.get('[data-test="draft-cancel"]').trigger('click')
    expect(editor().exists()).toBe(false)
    expect(fake.callsOf('save_state')).toEqual([])
    const { subscriptionDraft } = await import('../subscriptions')
    expect(subscriptionDraft.name).toBe('typed')
    // The next opening fills the draft afresh.
    await button('subscription-edit', 2).trigger('click')
    expect(wrapper.get('[data-test="draft-name"]').element).toHaveProperty('value', 'Gamma')
  })
})
