import { beforeEach, describe, expect, it, vi } from 'vitest'
import { isReactive } from 'vue'
import { FakeBridge, subscription } from './testing/fakeBridge'

const bridge = vi.hoisted(() => ({ invoke: vi.fn() }))
vi.mock('./lib/bridge', () => bridge)

let fake: FakeBridge
let page: typeof import('./state')

beforeEach(async () => {
  fake = new FakeBridge()
  bridge.invoke.mockReset().mockImplementation(fake.invoke)
  vi.resetModules()
  page = await import('./state')
})

describe('errorText', () => {
  it.each<[string, unknown, string]>([
    ['an error object gives its message', new Error('x'), 'x'],
    ['an error with an empty message gives an empty text', new Error(''), ''],
    ['a rejection text passes unchanged', 'mihomo 启动失败：No such file', 'mihomo 启动失败：No such file'],
    ['missing', undefined, '操作失败'],
    ['null', null, '操作失败'],
    ['empty text', '', '操作失败'],
    ['false', false, '操作失败'],
    ['zero', 0, '操作失败'],
    ['another value as text', 404, '404'],
  ])('%s', (_name, failure, expected) => {
    expect(page.errorText(failure)).toBe(expected)
  })
})

describe('banners', () => {
  it('show one at a time, each replacing the other', () => {
    page.showNotice('saved')
    expect([page.notice.value, page.errorMessage.value]).toEqual(['saved', ''])
    page.showError('failed')
    expect([page.notice.value, page.errorMessage.value]).toEqual(['', 'failed'])
    page.showNotice('first')
    page.showNotice('second')
    expect([page.notice.value, page.errorMessage.value]).toEqual(['second', ''])
  })

  it('an error with an empty message leaves no banner at all', () => {
    page.showNotice('saved')
    page.showError(page.errorText(new Error('')))
    expect([page.notice.value, page.errorMessage.value]).toEqual(['', ''])
  })
})

describe('persistState', () => {
  it('sends a plain deep copy of the whole state, mode included', async () => {
    let sent: unknown
    fake.on('save_state', (args) => {
      sent = args.state
      return null
    })
    page.appState.subscriptions.push(subscription({ name: 'A' }))
    page.appState.settings.mode = 'rule'
    await page.persistState()
    expect(isReactive(sent)).toBe(false)
    expect(sent).not.toBe(page.appState)
    expect(sent).toEqual(JSON.parse(JSON.stringify(page.appState)))
    expect((sent as { settings: { mode: string } }).settings.mode).toBe('rule')
  })

  it('rejects with the backend message', async () => {
    fake.fail('save_state', '写入状态文件失败：disk full')
    await expect(page.persistState()).rejects.toBe('写入状态文件失败：disk full')
  })
})

describe('derived texts', () => {
  it.each([
    ['active and enabled', 'sub-1', true, 'Main', true, 'Main'],
    ['active id names a disabled one', 'sub-1', false, 'Main', false, '未启用订阅'],
    ['no active id', '', true, 'Main', false, '未启用订阅'],
    ['active with an empty name', 'sub-1', true, '', true, '未启用订阅'],
  ])('subscription: %s', (_name, activeId, enabled, name, active, expected) => {
    page.appState.subscriptions.push(subscription({ id: 'sub-1', enabled, name }))
    page.appState.settings.activeSubscriptionId = activeId
    expect(page.currentSubscriptionText.value).toBe(expected)
    expect(page.activeSubscription.value !== undefined).toBe(active)
  })

  it('node and proxy texts follow the settings', () => {
    expect([page.currentNodeText.value, page.proxyStatusText.value]).toEqual(['未选择', '系统代理已关闭'])
    page.appState.settings.selectedNodeName = 'HK 01'
    page.appState.settings.systemProxyEnabled = true
    expect([page.currentNodeText.value, page.proxyStatusText.value]).toEqual(['HK 01', '系统代理已开启'])
  })

  it('visible nodes stop at the limit', () => {
    page.nodeList.value = Array.from({ length: 650 }, (_, i) => ({
      name: `n${i}`,
      type: 'ss',
      delay: null,
      alive: true,
      selected: false,
      testing: false,
    }))
    expect(page.visibleNodes.value).toHaveLength(300)
    expect(page.hasMoreNodes.value).toBe(true)
    page.visibleLimit.value = 900
    expect(page.visibleNodes.value).toHaveLength(650)
    expect(page.hasMoreNodes.value).toBe(false)
  })
})
