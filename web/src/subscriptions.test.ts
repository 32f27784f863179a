// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest'
import { watch } from 'vue'
import { FakeBridge, savedState, subscription } from './testing/fakeBridge'
import type { PersistedState, Subscription } from './types'

const bridge = vi.hoisted(() => ({ invoke: vi.fn() }))
vi.mock('./lib/bridge', () => bridge)
const nodes = vi.hoisted(() => ({ refreshNodes: vi.fn(), loadNodesAfterStart: vi.fn() }))
vi.mock('./nodes', () => nodes)

let fake: FakeBridge
let page: typeof import('./state')
let subs: typeof import('./subscriptions')
let confirm: MockInstance<(message?: string) => boolean>

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/
const ISO_UTC_MS = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/

const a = subscription({ id: 'a', name: 'A', url: 'https://a.test/sub', enabled: true, status: 'active', nodeCount: 5 })
const b = subscription({ id: 'b', name: 'B', url: 'https://b.test/sub', enabled: false, nodeCount: 7 })
const c = subscription({ id: 'c', name: 'C', url: 'https://c.test/sub', enabled: false, nodeCount: 9 })

/** Puts a loaded state in place, as loadInitialState leaves it (copies, so the fixtures stay). */
function useState(state: PersistedState): void {
  const copy = JSON.parse(JSON.stringify(state)) as PersistedState
  Object.assign(page.appState.settings, copy.settings)
  page.appState.subscriptions.splice(0, page.appState.subscriptions.length, ...copy.subscriptions)
  page.coreRunning.value = copy.settings.systemProxyEnabled
}

const list = () => page.appState.subscriptions
const byId = (id: string) => list().find((entry) => entry.id === id) as Subscription
const savedIds = () => fake.lastSaved().subscriptions.map((entry) => entry.id)

/** Every text the banners show, in order, as the user sees them change. */
function banners(): string[] {
  const seen: string[] = []
  watch(page.notice, (text) => text && seen.push(text), { flush: 'sync' })
  watch(page.errorMessage, (text) => text && seen.push(`error: ${text}`), { flush: 'sync' })
  return seen
}

function draft(name: string, url: string, remark = '', id = ''): void {
  Object.assign(subs.subscriptionDraft, { id, name, url, remark })
  subs.editorOpen.value = true
}

beforeEach(async () => {
  fake = new FakeBridge()
  fake.on('fetch_subscription_metadata', () => ({ nodeCount: 12 }))
  bridge.invoke.mockReset().mockImplementation(fake.invoke)
  nodes.refreshNodes.mockReset().mockResolvedValue(undefined)
  nodes.loadNodesAfterStart.mockReset().mockResolvedValue({ nodeCount: 12, aliveCount: 10, selectedName: 'HK' })
  confirm = vi.spyOn(window, 'confirm').mockReturnValue(true)
  vi.resetModules()
  page = await import('./state')
  subs = await import('./subscriptions')
})

afterEach(() => {
  vi.restoreAllMocks()
})

describe('openSubscriptionEditor', () => {
  it('copies the subscription into the draft, or empties the draft, and leaves the banners', () => {
    page.showError('earlier failure')
    subs.openSubscriptionEditor(subscription({ id: 'x', name: 'N', url: 'u', remark: 'r' }))
    expect({ ...subs.subscriptionDraft }).toEqual({ id: 'x', name: 'N', url: 'u', remark: 'r' })
    expect(subs.editorOpen.value).toBe(true)
    subs.editorOpen.value = false
    subs.openSubscriptionEditor()
    expect({ ...subs.subscriptionDraft }).toEqual({ id: '', name: '', url: '', remark: '' })
    expect(subs.editorOpen.value).toBe(true)
    expect(page.errorMessage.value).toBe('earlier failure')
  })
})

describe('saveSubscription adds', () => {
  it.each([
    ['to an empty list: enabled and active', savedState({}, []), true, 'new'],
    ['to a list with an active one: disabled', savedState({}, [a]), false, 'a'],
    ['to a list without an active one: still disabled', savedState({ activeSubscriptionId: '' }, [b]), false, ''],
  ])('%s', async (_name, state, enabled, activeId) => {
    useState(state)
    draft('  New  ', '  https://new.test/sub?token=1  ', '  note ')
    await subs.saveSubscription()
    const added = list()[list().length - 1]
    expect(added).toEqual({
      id: expect.stringMatching(UUID_V4),
      name: 'New',
      url: 'https://new.test/sub?token=1',
      remark: 'note',
      enabled,
      status: 'idle',
      nodeCount: 0,
      lastUpdatedAt: '',
      lastError: '',
    })
    expect(page.appState.settings.activeSubscriptionId).toBe(activeId === 'new' ? added.id : activeId)
    expect(fake.commands()).toEqual(['save_state'])
    expect(fake.lastSaved()).toEqual(JSON.parse(JSON.stringify(page.appState)))
    expect(subs.editorOpen.value).toBe(false)
    expect(page.notice.value).toBe('订阅已保存。')
  })

  it('gives every subscription an id of its own', async () => {
    useState(savedState({}, []))
    for (const name of ['one', 'two']) {
      draft(name, 'https://x.test/')
      await subs.saveSubscription()
    }
    expect(new Set(list().map((entry) => entry.id)).size).toBe(2)
  })

  it.each([
    ['file address', 'file:///home/user/sub.yaml'],
    ['ftp address', 'ftp://files.test/sub.yaml'],
    ['custom scheme', 'clash://install-config?url=x'],
  ])('accepts a %s, stored as typed', async (_name, url) => {
    useState(savedState({}, []))
    draft('N', ` ${url}\t`)
    await subs.saveSubscription()
    expect(list()[0].url).toBe(url)
    expect(page.notice.value).toBe('订阅已保存。')
  })
})

describe('saveSubscription refuses', () => {
  it.each([
    ['an empty name', '', 'https://x.test/', '订阅名称和地址不能为空。'],
    ['a name of blanks', ' \t ', 'https://x.test/', '订阅名称和地址不能为空。'],
    ['an address of blanks', 'N', '   ', '订阅名称和地址不能为空。'],
    ['a bare host name', 'N', 'example.com', '订阅地址不是合法 URL。'],
    ['a host and path without scheme', 'N', 'example.com/sub?x=1', '订阅地址不是合法 URL。'],
    ['a relative path', 'N', '/sub.yaml', '订阅地址不是合法 URL。'],
    ['a broken http address', 'N', 'http://', '订阅地址不是合法 URL。'],
  ])('%s', async (_name, name, url, message) => {
    useState(savedState({}, [a]))
    page.showNotice('earlier')
    draft(name, url, ' r ')
    await subs.saveSubscription()
    expect(page.errorMessage.value).toBe(message)
    expect(page.notice.value).toBe('')
    expect(subs.editorOpen.value).toBe(true)
    expect({ ...subs.subscriptionDraft }).toEqual({ id: '', name, url, remark: ' r ' })
    expect(list()).toHaveLength(1)
    expect(fake.calls).toEqual([])
  })
})

describe('saveSubscription edits', () => {
  it('an "异常" row: new texts, status idle, the rest kept', async () => {
    const broken = subscription({
      id: 'b',
      enabled: false,
      status: 'error',
      nodeCount: 4,
      lastUpdatedAt: '2026-01-02T03:04:05.678Z',
      lastError: '订阅下载失败：404 Not Found',
    })
    useState(savedState({}, [a, broken]))
    draft(' Renamed ', ' https://moved.test/s ', '  ', 'b')
    await subs.saveSubscription()
    expect(byId('b')).toEqual({ ...broken, name: 'Renamed', url: 'https://moved.test/s', remark: '', status: 'idle' })
    expect(subs.subscriptionStatusText(byId('b'))).toBe('未启用')
    expect(byId('a')).toEqual(a)
    expect(page.appState.settings.activeSubscriptionId).toBe('a')
    expect(fake.lastSaved().subscriptions[1].status).toBe('idle')
    expect(page.notice.value).toBe('订阅已保存。')
  })

  it('the active one: the running proxy is left alone', async () => {
    useState(savedState({ systemProxyEnabled: true }, [a]))
    draft('A', 'https://other.test/', '', 'a')
    await subs.saveSubscription()
    expect(fake.commands()).toEqual(['save_state'])
    expect(byId('a')).toMatchObject({ url: 'https://other.test/', enabled: true, status: 'idle' })
  })

  it('a subscription deleted meanwhile: nothing changes', async () => {
    useState(savedState({}, [a]))
    draft('Gone', 'https://gone.test/', '', 'gone')
    await subs.saveSubscription()
    expect(list()).toEqual([a])
    expect(subs.editorOpen.value).toBe(false)
  })
})

describe('deleteSubscription', () => {
  it('does nothing when the confirmation is declined', async () => {
    useState(savedState({ systemProxyEnabled: true }, [a, b]))
    page.showNotice('earlier')
    confirm.mockReturnValue(false)
    await subs.deleteSubscription(byId('a'))
    expect(confirm).toHaveBeenCalledWith('确定删除订阅「A」吗？')
    expect(fake.calls).toEqual([])
    expect(list().map((entry) => entry.id)).toEqual(['a', 'b'])
    expect(page.notice.value).toBe('earlier')
    expect(page.errorMessage.value).toBe('')
  })

  it.each([
    // name, list, deleted, proxy on, commands, saved ids, saved active id, proxy on after
    ['the only one, active, proxy off', [a], 'a', false, ['save_state'], [], '', false],
    ['the only one, active, proxy on', [a], 'a', true, ['stop_proxy', 'save_state', 'save_state'], [], '', false],
    ['the only one, not active', [b], 'b', false, ['save_state'], [], 'a', false],
    [
      'the active one of several, proxy off',
      [a, b, c],
      'a',
      false,
      ['fetch_subscription_metadata', 'save_state'],
      ['b', 'c'],
      'b',
      false,
    ],
    [
      'the active one of several, proxy on',
      [b, a, c],
      'a',
      true,
      ['stop_proxy', 'save_state', 'fetch_subscription_metadata', 'save_state'],
      ['b', 'c'],
      'b',
      false,
    ],
    ['one not active, proxy on', [a, b, c], 'b', true, ['save_state'], ['a', 'c'], 'a', true],
  ])('%s', async (_name, subscriptions, deleted, on, commands, ids, activeId, onAfter) => {
    useState(
      savedState({ systemProxyEnabled: on, activeSubscriptionId: 'a', selectedNodeName: 'HK 01' }, subscriptions),
    )
    await subs.deleteSubscription(byId(deleted))
    expect(fake.commands()).toEqual(commands)
    expect(savedIds()).toEqual(ids)
    const settings = fake.lastSaved().settings
    expect(settings.activeSubscriptionId).toBe(activeId)
    expect(settings.selectedNodeName).toBe(deleted === 'a' ? '' : 'HK 01')
    expect(settings.systemProxyEnabled).toBe(onAfter)
    expect(page.notice.value).toBe('订阅已删除。')
    expect(page.errorMessage.value).toBe('')
  })

  it('enables the first remaining one, fetched, after deleting the active one', async () => {
    useState(savedState({}, [a, b, c]))
    await subs.deleteSubscription(byId('a'))
    expect(fake.callsOf('fetch_subscription_metadata')[0].args).toEqual({ url: 'https://b.test/sub' })
    expect(fake.lastSaved().subscriptions.map((entry) => [entry.id, entry.enabled, entry.status])).toEqual([
      ['b', true, 'active'],
      ['c', false, 'idle'],
    ])
  })

  it('restarts the proxy with the next one when switching off failed', async () => {
    useState(savedState({ systemProxyEnabled: true }, [a, b]))
    let stops = 0
    fake.on('stop_proxy', () => {
      stops += 1
      if (stops === 1) throw '设置系统代理失败：gsettings exited with 1'
      return null
    })
    const seen = banners()
    await subs.deleteSubscription(byId('a'))
    expect(seen[0]).toBe('error: 设置系统代理失败：gsettings exited with 1')
    expect(fake.callsOf('start_proxy')).toHaveLength(1)
    expect(String(fake.callsOf('start_proxy')[0].args.config)).toContain('https://b.test/sub')
    expect(page.appState.settings.systemProxyEnabled).toBe(true)
    expect(page.notice.value).toBe('订阅已删除。')
  })
})

describe('enableSubscription', () => {
  it('while the proxy is off: only this one enabled, fetched and saved', async () => {
    useState(savedState({ selectedNodeName: 'HK 01' }, [a, b, c]))
    page.nodeList.value = [{ name: 'HK 01', type: 'ss', delay: 1, alive: true, selected: true, testing: false }]
    page.visibleLimit.value = 600
    byId('c').lastError = 'old failure'
    await subs.enableSubscription(byId('c'))
    expect(fake.commands()).toEqual(['fetch_subscription_metadata', 'save_state'])
    expect(fake.callsOf('fetch_subscription_metadata')[0].args).toEqual({ url: 'https://c.test/sub' })
    const saved = fake.lastSaved()
    expect(saved.subscriptions.map((entry) => entry.enabled)).toEqual([false, false, true])
    expect(saved.subscriptions[2]).toMatchObject({ status: 'active', nodeCount: 12, lastError: '' })
    expect(saved.subscriptions[2].lastUpdatedAt).toMatch(ISO_UTC_MS)
    expect(Math.abs(Date.parse(saved.subscriptions[2].lastUpdatedAt) - Date.now())).toBeLessThan(60_000)
    expect(saved.settings).toMatchObject({ activeSubscriptionId: 'c', selectedNodeName: '' })
    expect(page.nodeList.value).toEqual([])
    expect(page.visibleLimit.value).toBe(300)
    expect(page.notice.value).toBe('已启用订阅「C」。')
  })

  it('shows "更新中" while its fetch runs', async () => {
    useState(savedState({}, [a, b]))
    let during = ''
    fake.on('fetch_subscription_metadata', () => {
      during = subs.subscriptionStatusText(byId('b'))
      return { nodeCount: 1 }
    })
    await subs.enableSubscription(byId('b'))
    expect(during).toBe('更新中')
  })

  it('a failed fetch: enabled and active all the same, the failure kept, counts left', async () => {
    useState(savedState({}, [a, subscription({ ...b, lastUpdatedAt: '2026-01-02T03:04:05.678Z' })]))
    fake.fail('fetch_subscription_metadata', '订阅下载失败：404 Not Found')
    await subs.enableSubscription(byId('b'))
    expect(fake.lastSaved().subscriptions[1]).toMatchObject({
      enabled: true,
      status: 'error',
      lastError: '订阅下载失败：404 Not Found',
      nodeCount: 7,
      lastUpdatedAt: '2026-01-02T03:04:05.678Z',
    })
    expect(page.appState.settings.activeSubscriptionId).toBe('b')
    expect(subs.subscriptionStatusText(byId('b'))).toBe('异常')
    expect(page.notice.value).toBe('已启用订阅「B」。')
  })

  it.each([
    ['its fetch succeeds', null],
    ['its fetch fails', 'unsupported protocol: file'],
  ])('while the proxy is on: switched off, enabled, switched on again when %s', async (_name, failure) => {
    useState(savedState({ systemProxyEnabled: true, selectedNodeName: 'HK 01' }, [a, b]))
    if (failure) fake.fail('fetch_subscription_metadata', failure)
    let atStart: unknown[] = []
    fake.on('start_proxy', (args) => {
      atStart = [page.appState.settings.selectedNodeName, args.config]
      return null
    })
    const seen = banners()
    await subs.enableSubscription(byId('b'))
    const commands = fake.commands()
    expect(commands.slice(0, 5)).toEqual([
      'save_state',
      'stop_proxy',
      'save_state',
      'fetch_subscription_metadata',
      'save_state',
    ])
    expect(commands.slice(5, 7)).toEqual(['find_available_ports', 'start_proxy'])
    expect(seen).toEqual([
      '系统代理已关闭，mihomo 内核已停止。',
      '已启用订阅「B」。',
      '系统代理已开启。已加载 12 个节点，可用 10 个，当前节点：HK。',
    ])
    expect(atStart[0]).toBe('')
    expect(String(atStart[1])).toContain('https://b.test/sub')
    expect(page.appState.settings.activeSubscriptionId).toBe('b')
    expect(byId('b').status).toBe(failure ? 'error' : 'active')
  })
})

describe('updateAllSubscriptions', () => {
  const fetched = (answers: Record<string, number | string>) => (args: Record<string, unknown>) => {
    const answer = answers[String(args.url)]
    if (typeof answer === 'string') throw answer
    return { nodeCount: answer }
  }

  it('fetches one after another; a failing one is marked and the rest go on', async () => {
    const stale = subscription({ ...c, status: 'error', lastError: 'old' })
    useState(savedState({}, [a, b, stale]))
    let statusesAtFirst: string[] = []
    let busyDuring = false
    fake.on('fetch_subscription_metadata', (args) => {
      if (args.url === a.url) statusesAtFirst = list().map((entry) => entry.status)
      busyDuring = page.busy.value
      return fetched({ [a.url]: 3, [b.url]: '订阅下载失败：502 Bad Gateway', [c.url]: 8 })(args)
    })
    await subs.updateAllSubscriptions()
    expect(statusesAtFirst).toEqual(['updating', 'idle', 'error'])
    expect(busyDuring).toBe(true)
    expect(fake.callsOf('fetch_subscription_metadata').map((call) => call.args.url)).toEqual([a.url, b.url, c.url])
    expect(fake.commands().slice(-1)).toEqual(['save_state'])
    const saved = fake.lastSaved().subscriptions
    expect(saved.map((entry) => [entry.status, entry.nodeCount, entry.lastError])).toEqual([
      ['active', 3, ''],
      ['error', 7, '订阅下载失败：502 Bad Gateway'],
      ['idle', 8, ''],
    ])
    expect(saved[0].lastUpdatedAt).toMatch(ISO_UTC_MS)
    expect(saved[1].lastUpdatedAt).toBe('')
    expect(nodes.refreshNodes).not.toHaveBeenCalled()
    expect(page.notice.value).toBe('订阅更新完成。')
    expect(page.busy.value).toBe(false)
  })

  it('while the proxy is on: the core fetches its provider again, then the nodes are read', async () => {
    useState(savedState({ systemProxyEnabled: true }, [a]))
    nodes.refreshNodes.mockImplementation(async () => {
      expect(fake.commands().slice(-1)).toEqual(['mihomo_request'])
    })
    await subs.updateAllSubscriptions()
    expect(fake.callsOf('mihomo_request').map((call) => [call.args.method, call.args.path])).toEqual([
      ['PUT', '/providers/proxies/active'],
    ])
    expect(nodes.refreshNodes).toHaveBeenCalledTimes(1)
    expect(page.notice.value).toBe('订阅更新完成。')
  })

  it.each([
    ['the save', 'save_state', 'No space left on device'],
    ['the provider update', 'mihomo_request', 'mihomo API 返回 404 Not Found: resource not found'],
    ['the node refresh', 'refresh', 'mihomo 请求失败：Connection refused'],
  ])('a failing %s shows its text and no notice', async (_name, failing, message) => {
    useState(savedState({ systemProxyEnabled: true }, [a]))
    if (failing === 'refresh') nodes.refreshNodes.mockRejectedValue(message)
    else fake.fail(failing, message)
    page.showNotice('earlier')
    await subs.updateAllSubscriptions()
    expect(page.errorMessage.value).toBe(message)
    expect(page.notice.value).toBe('')
    expect(page.busy.value).toBe(false)
  })
})

describe('a failing save shows in the error banner', () => {
  it.each([
    ['adding', () => (draft('N', 'https://n.test/'), subs.saveSubscription())],
    ['editing', () => (draft('N', 'https://n.test/', '', 'a'), subs.saveSubscription())],
    ['deleting one not active', () => subs.deleteSubscription(byId('b'))],
    ['deleting the active one', () => subs.deleteSubscription(byId('a'))],
    ['enabling', () => subs.enableSubscription(byId('b'))],
  ])('%s', async (_name, run) => {
    useState(savedState({}, [a, b]))
    fake.fail('save_state', '写入状态文件失败：Permission denied')
    await run()
    expect(fake.commands()).toContain('save_state')
    expect(page.errorMessage.value).toBe('写入状态文件失败：Permission denied')
    expect(page.notice.value).toBe('')
  })

  it('enabling while the proxy is on stops before switching off when the first save fails', async () => {
    useState(savedState({ systemProxyEnabled: true }, [a, b]))
    fake.fail('save_state', 'Read-only file system')
    await subs.enableSubscription(byId('b'))
    expect(fake.commands()).toEqual(['save_state'])
    expect(page.errorMessage.value).toBe('Read-only file system')
    expect(page.appState.settings.activeSubscriptionId).toBe('a')
  })
})

describe('row texts', () => {
  it.each([
    ['updating', { status: 'updating', enabled: true }, '更新中', 'subscription-status-updating'],
    ['error', { status: 'error', enabled: true }, '异常', 'subscription-status-error'],
    ['enabled', { status: 'active', enabled: true }, '已启用', 'subscription-status-active'],
    ['enabled, idle', { status: 'idle', enabled: true }, '已启用', 'subscription-status-active'],
    ['disabled', { status: 'idle', enabled: false }, '未启用', 'subscription-status-muted'],
    ['disabled, active', { status: 'active', enabled: false }, '未启用', 'subscription-status-muted'],
  ] as const)('%s', (_name, fields, text, className) => {
    const entry = subscription(fields)
    expect(subs.subscriptionStatusText(entry)).toBe(text)
    expect(subs.subscriptionStatusClass(entry)).toBe(className)
  })

  it.each([
    ['empty', '', '未更新'],
    ['a moment, 24-hour clock', '2026-03-04T15:06:07.890Z', '2026/3/4 15:06:07'],
    ['not a moment', 'yesterday', 'Invalid Date'],
  ])('formatDateTime: %s', (_name, text, shown) => {
    vi.stubEnv('TZ', 'UTC')
    try {
      expect(subs.formatDateTime(text)).toBe(shown)
    } finally {
      vi.unstubAllEnvs()
    }
  })
})
