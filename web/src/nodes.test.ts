import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { FakeBridge, callName, savedState, settle } from './testing/fakeBridge'
import type { NodeEntry } from './types'

const bridge = vi.hoisted(() => ({ invoke: vi.fn() }))
vi.mock('./lib/bridge', () => bridge)

let fake: FakeBridge
let page: typeof import('./state')
let nodes: typeof import('./nodes')

const CHECK = 'https://www.gstatic.com/generate_204'
const DELAY_PATH = '/group/VEYRA/delay?url=https%3A%2F%2Fwww.gstatic.com%2Fgenerate_204&timeout=5000'

// ---- a controller with the real core's shapes

interface FakeNode {
  name: string
  type?: string
  delay?: number | null
  alive?: boolean
}

/** A node entry as the core reports it: no delay key, results under the test address. */
function coreEntry(node: FakeNode) {
  const delay = node.delay ?? null
  return {
    name: node.name,
    type: node.type ?? 'Http',
    alive: node.alive ?? delay !== null,
    history: [{ time: 't0', delay: 0 }],
    extra: delay === null ? {} : { [CHECK]: { alive: true, history: [{ time: 't1', delay }] } },
    udp: false,
  }
}

function proxiesAnswer(list: FakeNode[], now = '') {
  const proxies: Record<string, unknown> = {
    DIRECT: { name: 'DIRECT', type: 'Direct', alive: true, history: [], extra: {} },
    REJECT: { name: 'REJECT', type: 'Reject', alive: true, history: [], extra: {} },
    GLOBAL: { name: 'GLOBAL', type: 'Selector', all: ['DIRECT', 'REJECT', 'VEYRA'], now: 'DIRECT' },
    VEYRA: { name: 'VEYRA', type: 'Selector', all: list.map((n) => n.name), now, alive: true, history: [], extra: {} },
  }
  for (const node of list) proxies[node.name] = coreEntry(node)
  return { proxies }
}

const providerAnswer = (list: FakeNode[]) => ({ name: 'active', type: 'Proxy', proxies: list.map(coreEntry) })

type Route = (body: unknown) => unknown
let routes: Record<string, Route>
/** What the controller lists; the group's now follows PUT /proxies/VEYRA. */
let listed: FakeNode[]
let now: string

function useController(list: FakeNode[], groupNow = ''): void {
  listed = list
  now = groupNow
  routes = {
    'GET /proxies': () => proxiesAnswer(listed, now),
    'GET /providers/proxies/active': () => providerAnswer(listed),
    'PUT /providers/proxies/active': () => ({}),
    'GET /group/VEYRA/delay': () => ({}),
    'GET /providers/proxies/active/healthcheck': () => ({}),
    'PUT /proxies/VEYRA': (body) => {
      now = (body as { name: string }).name
      return {}
    },
  }
}

const requests = () => fake.callsOf('mihomo_request').map((call) => callName(call).split('?')[0])
const countOf = (request: string) => requests().filter((name) => name === request).length
const view = (list: NodeEntry[]) => list.map((n) => [n.name, n.delay, n.alive, n.selected])

function switchedOn(settings: Partial<ReturnType<typeof savedState>['settings']> = {}): void {
  const state = savedState({ systemProxyEnabled: true, ...settings })
  Object.assign(page.appState.settings, state.settings)
  page.appState.subscriptions.splice(0, page.appState.subscriptions.length, ...state.subscriptions)
  page.coreRunning.value = true
}

beforeEach(async () => {
  vi.unstubAllEnvs()
  fake = new FakeBridge()
  bridge.invoke.mockReset().mockImplementation(fake.invoke)
  useController([])
  fake.on('mihomo_request', (args) => {
    const route = routes[`${String(args.method)} ${String(args.path).split('?')[0]}`]
    if (!route) throw 'mihomo API 返回 404 Not Found: {"message":"resource not found"}\n'
    return route(args.body)
  })
  vi.resetModules()
  page = await import('./state')
  nodes = await import('./nodes')
})

afterEach(() => {
  vi.useRealTimers()
})

describe('the delay test path', () => {
  it('encodes the check address as a URI component', () => {
    expect(nodes.delayTestPath()).toBe(DELAY_PATH)
  })

  it('encodes every mark a URI component may not carry', async () => {
    vi.stubEnv('VITE_CONNECTIVITY_CHECK_ORIGIN', 'http://127.0.0.1:8081')
    vi.resetModules()
    const built = await import('./nodes')
    expect(built.delayTestPath()).toBe(
      '/group/VEYRA/delay?url=http%3A%2F%2F127.0.0.1%3A8081%2Fgenerate_204&timeout=5000',
    )
  })
})

describe('refreshNodes', () => {
  it('sends nothing while the proxy is off', async () => {
    await nodes.refreshNodes()
    expect(fake.calls).toEqual([])
  })

  it('sends both reads at once and changes nothing until both have answered', async () => {
    switchedOn()
    useController([{ name: 'a', delay: 20 }])
    page.nodeList.value = [{ name: 'old', type: 'Http', delay: null, alive: true, selected: false, testing: true }]
    fake.hold('mihomo_request')
    const run = nodes.refreshNodes()
    await settle()
    expect(fake.pending().map(callName)).toEqual(['GET /proxies', 'GET /providers/proxies/active'])
    await fake.release((call) => call.args.path === '/providers/proxies/active')
    expect(page.nodeList.value.map((n) => n.name)).toEqual(['old'])
    await fake.release()
    await run
    expect(view(page.nodeList.value)).toEqual([['a', 20, true, false]])
  })

  it("follows the group's now, counts the nodes on the active subscription and saves", async () => {
    switchedOn({ selectedNodeName: 'a' })
    page.appState.subscriptions[0].status = 'error'
    page.appState.subscriptions[0].lastError = 'earlier failure'
    page.visibleLimit.value = 900
    useController([{ name: 'a' }, { name: 'b', delay: 30 }], 'b')
    await nodes.refreshNodes()
    expect(view(page.nodeList.value)).toEqual([
      ['a', null, false, false],
      ['b', 30, true, true],
    ])
    expect(page.appState.settings.selectedNodeName).toBe('b')
    expect(page.visibleLimit.value).toBe(300)
    const saved = fake.lastSaved()
    expect(saved.settings.selectedNodeName).toBe('b')
    expect(saved.subscriptions[0]).toMatchObject({ nodeCount: 2, status: 'active', lastError: '' })
  })

  it('keeps the saved name when the group names no member', async () => {
    switchedOn({ selectedNodeName: 'b' })
    useController([{ name: 'a' }, { name: 'b' }], '')
    await nodes.refreshNodes()
    expect(page.appState.settings.selectedNodeName).toBe('b')
    expect(page.nodeList.value.map((n) => n.selected)).toEqual([false, true])
  })

  it('no group at all: an empty list, count 0 and status "active"', async () => {
    switchedOn()
    routes['GET /proxies'] = () => ({ proxies: { DIRECT: { type: 'Direct' } } })
    await nodes.refreshNodes()
    expect(page.nodeList.value).toEqual([])
    expect(fake.lastSaved().subscriptions[0]).toMatchObject({ nodeCount: 0, status: 'active' })
  })

  it("an unreachable subscription: the core's placeholder is no node, nor the current one", async () => {
    switchedOn({ selectedNodeName: 'HK 01' })
    routes['GET /proxies'] = () => ({
      proxies: {
        COMPATIBLE: { name: 'COMPATIBLE', type: 'Compatible', alive: true, history: [], extra: {} },
        VEYRA: { type: 'Selector', all: ['COMPATIBLE'], now: 'COMPATIBLE' },
      },
    })
    routes['GET /providers/proxies/active'] = () => ({ name: 'active', proxies: [] })
    await nodes.refreshNodes()
    expect(page.nodeList.value).toEqual([])
    expect(page.fastestNode.value).toBeUndefined()
    expect(fake.lastSaved().subscriptions[0].nodeCount).toBe(0)
    expect(page.appState.settings.selectedNodeName).toBe('HK 01')
    expect(page.currentNodeText.value).toBe('HK 01')
    expect(fake.lastSaved().settings.selectedNodeName).toBe('HK 01')
  })

  it.each<[string, Record<string, unknown>, string]>([
    ['a built-in outlet', { DIRECT: { type: 'Direct' } }, 'DIRECT'],
    ['a member of type "compatible"', { odd: { type: 'compatible' } }, 'odd'],
  ])("the group's now naming %s leaves the saved name", async (_name, entries, groupNow) => {
    switchedOn({ selectedNodeName: 'a' })
    routes['GET /proxies'] = () => ({
      proxies: { ...entries, a: coreEntry({ name: 'a' }), VEYRA: { all: [groupNow, 'a'], now: groupNow } },
    })
    await nodes.refreshNodes()
    expect(view(page.nodeList.value)).toEqual([['a', null, false, true]])
    expect(page.appState.settings.selectedNodeName).toBe('a')
  })

  it('saves nothing without an active subscription', async () => {
    switchedOn({ activeSubscriptionId: '' })
    useController([{ name: 'a' }])
    await nodes.refreshNodes()
    expect(page.nodeList.value).toHaveLength(1)
    expect(fake.commands()).not.toContain('save_state')
  })

  it.each([
    ['/proxies', 'mihomo API 返回 502 Bad Gateway: x'],
    ['/providers/proxies/active', 'mihomo 请求失败：Connection refused'],
  ])('a failing read of %s fails the refresh and changes nothing', async (path, message) => {
    switchedOn()
    useController([{ name: 'a' }])
    routes[`GET ${path}`] = () => {
      throw message
    }
    const before = [{ name: 'old', type: 'Http', delay: 5, alive: true, selected: true, testing: false }]
    page.nodeList.value = before
    await expect(nodes.refreshNodes()).rejects.toBe(message)
    expect(page.nodeList.value).toEqual(before)
    expect(fake.commands()).not.toContain('save_state')
  })

  it('a failing save fails the refresh', async () => {
    switchedOn()
    fake.fail('save_state', 'Permission denied')
    await expect(nodes.refreshNodes()).rejects.toBe('Permission denied')
  })
})

describe('updateProvider', () => {
  it('asks for a new download, pauses 1500 ms, then reads the list; a failed download is ignored', async () => {
    vi.useFakeTimers()
    switchedOn()
    useController([{ name: 'a' }])
    routes['PUT /providers/proxies/active'] = () => {
      throw 'mihomo API 返回 503 Service Unavailable: {"message":"fetch failed"}\n'
    }
    const run = nodes.updateProvider()
    await vi.advanceTimersByTimeAsync(1499)
    expect(requests()).toEqual(['PUT /providers/proxies/active'])
    await vi.advanceTimersByTimeAsync(1)
    await run
    expect(requests()).toEqual(['PUT /providers/proxies/active', 'GET /proxies', 'GET /providers/proxies/active'])
    expect(page.nodeList.value).toHaveLength(1)
  })
})

describe('measureDelays', () => {
  const five = ['a', 'b', 'c', 'd', 'e']

  /** Each refresh reports the next count of measured nodes. */
  function measuredInTurn(names: string[], counts: number[]): void {
    useController(names.map((name) => ({ name })))
    routes['GET /proxies'] = () => {
      const count = counts.length > 1 ? (counts.shift() as number) : counts[0]
      return proxiesAnswer(names.map((name, i) => ({ name, delay: i < count ? 50 + i : null })))
    }
  }

  async function measure(): Promise<{ passes: number; elapsed: number }> {
    vi.useFakeTimers()
    const started = Date.now()
    const run = nodes.measureDelays()
    await vi.runAllTimersAsync()
    await run
    // The first refresh follows the group test; each further one is a pass.
    return { passes: countOf('GET /proxies') - 1, elapsed: Date.now() - started }
  }

  it.each([
    ['no node ever measured: eight passes', five, [0, 0, 0, 0, 0, 0, 0, 0, 0], 8],
    ['3, 3, 3: three passes', five, [0, 3, 3, 3, 3], 3],
    ['2, 3, 3, 3: four passes', five, [0, 2, 3, 3, 3, 3], 4],
    ['3, 0, 3, 3, 3: the stable count starts again', five, [0, 3, 0, 3, 3, 3], 5],
    ['every node measured: stops in that pass', five, [0, 1, 5], 2],
    ['an empty list: one pass', [], [0], 1],
  ])('group test without delays, then polling: %s', async (_name, names, counts, passes) => {
    switchedOn()
    measuredInTurn(names, [...counts])
    const result = await measure()
    expect(result).toEqual({ passes, elapsed: passes * 1200 })
    expect(countOf('GET /providers/proxies/active/healthcheck')).toBe(0)
    expect(requests()[0]).toBe('GET /group/VEYRA/delay')
  })

  it('a group test with delays: applied, no health check, no polling', async () => {
    switchedOn()
    useController([{ name: 'a' }, { name: 'b' }, { name: 'c' }])
    routes['GET /group/VEYRA/delay'] = () => ({ a: 120, b: '80', c: 0, other: 5 })
    const result = await measure()
    expect(result).toEqual({ passes: 0, elapsed: 0 })
    expect(fake.callsOf('mihomo_request')[0].args.path).toBe(DELAY_PATH)
    expect(requests()).toEqual(['GET /group/VEYRA/delay', 'GET /proxies', 'GET /providers/proxies/active'])
    expect(view(page.nodeList.value)).toEqual([
      ['a', 120, true, false],
      ['b', 80, true, false],
      ['c', null, false, false],
    ])
  })

  it("the core's all-fail answer (504) takes the health check and polls", async () => {
    switchedOn()
    measuredInTurn(five, [2, 2, 2])
    routes['GET /group/VEYRA/delay'] = () => {
      throw 'mihomo API 返回 504 Gateway Timeout: {"message":"get delay: all proxies timeout"}\n'
    }
    const result = await measure()
    expect(requests().slice(0, 2)).toEqual(['GET /group/VEYRA/delay', 'GET /providers/proxies/active/healthcheck'])
    // No refresh follows a failed group test: every read is a pass, and 2, 2, 2 stops after the third.
    expect(countOf('GET /proxies')).toBe(3)
    expect(result.elapsed).toBe(3 * 1200)
  })

  it('a failing health check fails the test with its message', async () => {
    switchedOn()
    useController([{ name: 'a' }])
    routes['GET /group/VEYRA/delay'] = () => {
      throw 'mihomo API 返回 504 Gateway Timeout: x'
    }
    routes['GET /providers/proxies/active/healthcheck'] = () => {
      throw 'mihomo API 返回 404 Not Found: y'
    }
    await expect(nodes.measureDelays()).rejects.toBe('mihomo API 返回 404 Not Found: y')
  })

  it('a failing refresh during the polling fails the test', async () => {
    vi.useFakeTimers()
    switchedOn()
    useController([{ name: 'a' }])
    let reads = 0
    routes['GET /proxies'] = () => {
      reads += 1
      if (reads === 2) throw 'mihomo 请求失败：Connection refused'
      return proxiesAnswer(listed)
    }
    const run = nodes.measureDelays()
    const outcome = expect(run).rejects.toBe('mihomo 请求失败：Connection refused')
    await vi.runAllTimersAsync()
    await outcome
  })

  it('a pass starts only once the refresh before it has answered', async () => {
    vi.useFakeTimers()
    switchedOn()
    measuredInTurn(five, [0])
    fake.hold('mihomo_request')
    const run = nodes.measureDelays()
    await settle()
    await fake.release()
    expect(fake.pending().map(callName)).toEqual(['GET /proxies', 'GET /providers/proxies/active'])
    await fake.release()
    await fake.release()
    await vi.advanceTimersByTimeAsync(1200)
    expect(fake.pending().map(callName)).toEqual(['GET /proxies', 'GET /providers/proxies/active'])
    // However long this pass's reads take, the next pause has not begun.
    await vi.advanceTimersByTimeAsync(10_000)
    expect(fake.pending()).toHaveLength(2)
    expect(countOf('GET /proxies')).toBe(2)
    fake.stopHolding()
    await fake.releaseAll()
    await vi.runAllTimersAsync()
    await run
    expect(countOf('GET /proxies')).toBe(9)
  })

  it('each pass waits 1200 ms before its refresh', async () => {
    vi.useFakeTimers()
    switchedOn()
    measuredInTurn(five, [0, 0])
    void nodes.measureDelays()
    await vi.advanceTimersByTimeAsync(0)
    expect(countOf('GET /proxies')).toBe(1)
    await vi.advanceTimersByTimeAsync(1199)
    expect(countOf('GET /proxies')).toBe(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(countOf('GET /proxies')).toBe(2)
  })
})

describe('selectNode', () => {
  it('chooses on the core, marks the row and saves', async () => {
    switchedOn()
    useController([{ name: 'a' }, { name: 'b' }], 'a')
    await nodes.refreshNodes()
    await nodes.selectNode('b')
    expect(fake.callsOf('mihomo_request').at(-1)?.args).toMatchObject({
      method: 'PUT',
      path: '/proxies/VEYRA',
      body: { name: 'b' },
    })
    expect(page.nodeList.value.map((n) => n.selected)).toEqual([false, true])
    expect(fake.lastSaved().settings.selectedNodeName).toBe('b')
  })

  it('a refused choice changes nothing', async () => {
    switchedOn({ selectedNodeName: 'a' })
    useController([{ name: 'a' }, { name: 'b' }], 'a')
    await nodes.refreshNodes()
    routes['PUT /proxies/VEYRA'] = () => {
      throw 'mihomo API 返回 400 Bad Request: {"message":"Selector update error: proxy not exist"}\n'
    }
    const saves = fake.callsOf('save_state').length
    await expect(nodes.selectNode('b')).rejects.toMatch(/^mihomo API 返回 400/)
    expect(page.appState.settings.selectedNodeName).toBe('a')
    expect(page.nodeList.value.map((n) => n.selected)).toEqual([true, false])
    expect(fake.callsOf('save_state')).toHaveLength(saves)
  })
})

describe('quick choices', () => {
  const choice = (call: { cmd: string; args: Record<string, unknown> }) =>
    call.cmd === 'mihomo_request' && call.args.method === 'PUT' && call.args.path === '/proxies/VEYRA'
  const sentChoices = () =>
    fake
      .callsOf('mihomo_request')
      .filter(choice)
      .map((call) => (call.args.body as { name: string }).name)
  const REFUSED = 'mihomo API 返回 400 Bad Request: {"message":"Selector update error: proxy not exist"}\n'

  // Two clicks in the same instant: the second is sent only once the first
  // has answered, so the core cannot take them in the other order.
  it.each<[string, string[], string]>([
    ['both taken', [], 'b'],
    ['the second refused', ['b'], 'a'],
    ['the first refused', ['a'], 'b'],
    ['both refused', ['a', 'b'], 'x'],
  ])('two choices at once, %s: one at a time, and page, core and save end alike', async (_name, refused, end) => {
    switchedOn({ selectedNodeName: 'x' })
    useController([{ name: 'x' }, { name: 'a' }, { name: 'b' }], 'x')
    await nodes.refreshNodes()
    routes['PUT /proxies/VEYRA'] = (body) => {
      const name = (body as { name: string }).name
      if (refused.includes(name)) throw REFUSED
      now = name
      return {}
    }
    const saves = fake.callsOf('save_state').length
    fake.hold(choice)
    const first = nodes.selectNode('a').catch((failure: unknown) => failure)
    const second = nodes.selectNode('b').catch((failure: unknown) => failure)
    await settle()
    expect(fake.pending().map((call) => (call.args.body as { name: string }).name)).toEqual(['a'])
    await fake.release(choice)
    await settle()
    expect(fake.pending().map((call) => (call.args.body as { name: string }).name)).toEqual(['b'])
    await fake.release(choice)
    expect(await first).toBe(refused.includes('a') ? REFUSED : undefined)
    expect(await second).toBe(refused.includes('b') ? REFUSED : undefined)

    expect(now).toBe(end)
    expect(page.appState.settings.selectedNodeName).toBe(end)
    expect(page.nodeList.value.filter((n) => n.selected).map((n) => n.name)).toEqual([end])
    const saved = fake.callsOf('save_state').slice(saves)
    expect(saved.length > 0 ? fake.lastSaved().settings.selectedNodeName : 'x').toBe(end)
  })

  it('of the choices made while one is under way only the last is sent', async () => {
    switchedOn({ selectedNodeName: 'x' })
    useController([{ name: 'x' }, { name: 'a' }, { name: 'b' }, { name: 'c' }], 'x')
    await nodes.refreshNodes()
    fake.hold(choice)
    const made = ['a', 'b', 'c', 'b', 'c'].map((name) => nodes.selectNode(name))
    await settle()
    await fake.release(choice)
    await settle()
    await fake.release(choice)
    await Promise.all(made)
    expect(sentChoices()).toEqual(['a', 'c'])
    expect(now).toBe('c')
    expect(page.appState.settings.selectedNodeName).toBe('c')
    expect(fake.lastSaved().settings.selectedNodeName).toBe('c')
    // A later single choice goes out at once, as ever.
    fake.stopHolding()
    await nodes.selectNode('a')
    expect(sentChoices()).toEqual(['a', 'c', 'a'])
    expect(page.appState.settings.selectedNodeName).toBe('a')
  })

  it.each([
    ['answered before the lists', true],
    ['answered after the lists', false],
  ])('a choice sent while a refresh reads the lists, %s, is not undone by it', async (_name, choiceFirst) => {
    switchedOn({ selectedNodeName: 'a' })
    useController([{ name: 'a' }, { name: 'b' }], 'a')
    await nodes.refreshNodes()
    // The lists are read before the core takes the choice: they still name a.
    const stale = proxiesAnswer(listed, 'a')
    routes['GET /proxies'] = () => stale
    fake.hold((call) => call.cmd === 'mihomo_request' && (call.args.path === '/proxies' || choice(call)))
    const refresh = nodes.refreshNodes()
    await settle()
    const chosen = nodes.selectNode('b')
    await settle()
    if (choiceFirst) await fake.release(choice)
    await fake.release((call) => call.args.path === '/proxies')
    if (!choiceFirst) await fake.release(choice)
    await Promise.all([refresh, chosen])
    expect(page.appState.settings.selectedNodeName).toBe('b')
    expect(page.nodeList.value.filter((n) => n.selected).map((n) => n.name)).toEqual(['b'])
    expect(fake.lastSaved().settings.selectedNodeName).toBe('b')
  })

  it('a refresh that starts while a choice waits for its answer does not undo it', async () => {
    switchedOn({ selectedNodeName: 'a' })
    useController([{ name: 'a' }, { name: 'b' }], 'a')
    await nodes.refreshNodes()
    routes['GET /proxies'] = () => proxiesAnswer(listed, 'a')
    fake.hold(choice)
    const chosen = nodes.selectNode('b')
    await settle()
    await nodes.refreshNodes()
    await fake.release(choice)
    await chosen
    expect(page.appState.settings.selectedNodeName).toBe('b')
    expect(fake.lastSaved().settings.selectedNodeName).toBe('b')
  })
})

describe('autoSelectNode', () => {
  it.each<[string, string, FakeNode[], string | null]>([
    [
      'the remembered node, listed, is chosen again',
      'slow',
      [
        { name: 'fast', delay: 10 },
        { name: 'slow', delay: 900 },
      ],
      'slow',
    ],
    [
      'a remembered node no longer listed gives the fastest',
      'gone',
      [
        { name: 'x', delay: 300 },
        { name: 'y', delay: 40 },
        { name: 'z', delay: 40 },
      ],
      'y',
    ],
    [
      'nothing remembered gives the fastest',
      '',
      [
        { name: 'x', delay: 300 },
        { name: 'y', delay: 40 },
      ],
      'y',
    ],
    ['no node alive with a delay: nothing is chosen', 'gone', [{ name: 'x' }, { name: 'y', alive: true }], null],
  ])('%s', async (_name, remembered, list, chosen) => {
    switchedOn({ selectedNodeName: remembered })
    useController(list, '')
    await nodes.refreshNodes()
    await nodes.autoSelectNode()
    const choices = fake.callsOf('mihomo_request').filter((call) => call.args.method === 'PUT')
    expect(choices.map((call) => (call.args.body as { name: string }).name)).toEqual(chosen ? [chosen] : [])
    expect(page.appState.settings.selectedNodeName).toBe(chosen ?? remembered)
  })
})

describe('loadNodesAfterStart', () => {
  it('updates, measures, chooses the remembered node and reports the counts', async () => {
    vi.useFakeTimers()
    switchedOn({ selectedNodeName: 'b' })
    useController([{ name: 'a' }, { name: 'b' }, { name: 'dead' }], 'b')
    routes['GET /group/VEYRA/delay'] = () => ({ a: 30, b: 70 })
    let marksDuringTest: boolean[] = []
    const groupTest = routes['GET /group/VEYRA/delay']
    routes['GET /group/VEYRA/delay'] = (body) => {
      marksDuringTest = [page.testing.value, ...page.nodeList.value.map((n) => n.testing)]
      return groupTest(body)
    }
    const run = nodes.loadNodesAfterStart()
    expect(page.notice.value).toBe('正在更新订阅节点并测试延迟...')
    await vi.runAllTimersAsync()
    expect(await run).toEqual({ nodeCount: 3, aliveCount: 2, selectedName: 'b' })
    expect(marksDuringTest).toEqual([true, true, true, true])
    expect([page.testing.value, ...page.nodeList.value.map((n) => n.testing)]).toEqual([false, false, false, false])
    expect(fake.callsOf('mihomo_request').at(-1)?.args).toMatchObject({
      method: 'PUT',
      path: '/proxies/VEYRA',
      body: { name: 'b' },
    })
  })

  it.each([
    ['a fresh state: the fastest, not the first member the core chose', '', 'quick'],
    ['a saved choice no longer listed: the fastest', 'gone', 'quick'],
    ['a saved choice still listed: that one, though slower', 'first', 'first'],
  ])('chooses after the start with %s', async (_name, saved, chosen) => {
    vi.useFakeTimers()
    switchedOn({ selectedNodeName: saved })
    // A fresh core has its first member chosen.
    useController([{ name: 'first' }, { name: 'quick' }, { name: 'dead' }], 'first')
    routes['GET /group/VEYRA/delay'] = () => ({ first: 400, quick: 25 })
    const run = nodes.loadNodesAfterStart()
    await vi.runAllTimersAsync()
    expect(await run).toEqual({ nodeCount: 3, aliveCount: 2, selectedName: chosen })
    expect(now).toBe(chosen)
  })

  it.each([
    ['the group test measures', true],
    ['the delays are polled', false],
  ])(
    'until it has chosen, the switch-on keeps the saved choice though the core names its first node: %s',
    async (_name, measured) => {
      vi.useFakeTimers()
      switchedOn({ selectedNodeName: 'node-3' })
      const measuredNodes = [
        { name: 'node-1', delay: 40 },
        { name: 'node-2', delay: 50 },
        { name: 'node-3', delay: 90 },
      ]
      // Polled, the delays show only once the health check has run.
      useController(measured ? measuredNodes : measuredNodes.map(({ name }) => ({ name })), 'node-1')
      routes['GET /providers/proxies/active/healthcheck'] = () => {
        listed = measuredNodes
        return {}
      }
      routes['GET /group/VEYRA/delay'] = () => {
        if (!measured) throw 'mihomo API 返回 504 Gateway Timeout: {"message":"get delay: all proxies timeout"}\n'
        return { 'node-1': 40, 'node-2': 50, 'node-3': 90 }
      }
      // What the page shows and what the file holds at every request of the switch-on.
      const seen: string[] = []
      fake.on('save_state', (args) => {
        seen.push(`saved ${(args.state as ReturnType<typeof savedState>).settings.selectedNodeName}`)
        return null
      })
      const route = fake.handlers.get('mihomo_request')!
      fake.on('mihomo_request', (args) => {
        seen.push(`shown ${page.currentNodeText.value}`)
        return route(args)
      })
      const run = nodes.loadNodesAfterStart()
      await vi.runAllTimersAsync()
      expect(await run).toEqual({ nodeCount: 3, aliveCount: 3, selectedName: 'node-3' })
      expect(now).toBe('node-3')
      const lastChoice = seen.lastIndexOf('shown node-3')
      expect(seen.filter((entry) => !entry.endsWith('node-3'))).toEqual([])
      expect(seen.slice(lastChoice).some((entry) => entry === 'saved node-3')).toBe(true)
      expect(page.nodeList.value.filter((n) => n.selected).map((n) => n.name)).toEqual(['node-3'])
      // Once chosen, the refreshes follow the core again.
      now = 'node-2'
      await nodes.refreshNodes()
      expect(page.appState.settings.selectedNodeName).toBe('node-2')
    },
  )

  it('a choice by hand during the switch-on is the one it chooses again', async () => {
    vi.useFakeTimers()
    switchedOn({ selectedNodeName: 'node-3' })
    useController([{ name: 'node-1' }, { name: 'node-2' }, { name: 'node-3' }], 'node-1')
    routes['GET /group/VEYRA/delay'] = () => ({ 'node-1': 40, 'node-2': 50, 'node-3': 90 })
    const groupTest = (call: { cmd: string; args: Record<string, unknown> }) =>
      String(call.args.path).startsWith('/group/VEYRA/delay')
    fake.hold(groupTest)
    const run = nodes.loadNodesAfterStart()
    await vi.advanceTimersByTimeAsync(1600)
    expect(fake.pending().filter(groupTest)).toHaveLength(1)
    await nodes.selectNode('node-2')
    expect(fake.lastSaved().settings.selectedNodeName).toBe('node-2')
    await fake.release(groupTest)
    await vi.runAllTimersAsync()
    expect(await run).toMatchObject({ selectedName: 'node-2' })
    expect(now).toBe('node-2')
    expect(fake.lastSaved().settings.selectedNodeName).toBe('node-2')
  })

  it('a saved choice no longer listed and no node alive: nothing chosen, the saved name stays', async () => {
    vi.useFakeTimers()
    switchedOn({ selectedNodeName: 'gone' })
    useController([{ name: 'node-1' }, { name: 'node-2' }], 'node-1')
    routes['GET /group/VEYRA/delay'] = () => ({})
    const run = nodes.loadNodesAfterStart()
    await vi.runAllTimersAsync()
    expect(await run).toEqual({ nodeCount: 2, aliveCount: 0, selectedName: 'gone' })
    expect(fake.lastSaved().settings.selectedNodeName).toBe('gone')
    expect(countOf('PUT /proxies/VEYRA')).toBe(0)
  })

  it('an empty list: a second update after 2000 ms, no test, nothing chosen', async () => {
    vi.useFakeTimers()
    switchedOn()
    const run = nodes.loadNodesAfterStart()
    await vi.advanceTimersByTimeAsync(1500 + 1999)
    expect(countOf('PUT /providers/proxies/active')).toBe(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(countOf('PUT /providers/proxies/active')).toBe(2)
    await vi.runAllTimersAsync()
    expect(await run).toEqual({ nodeCount: 0, aliveCount: 0, selectedName: '' })
    expect(countOf('GET /group/VEYRA/delay')).toBe(0)
  })

  it('a failing test clears the marks and passes the failure on', async () => {
    vi.useFakeTimers()
    switchedOn()
    useController([{ name: 'a' }])
    routes['GET /group/VEYRA/delay'] = () => {
      throw 'x'
    }
    routes['GET /providers/proxies/active/healthcheck'] = () => {
      throw 'mihomo API 返回 500 Internal Server Error: z'
    }
    const run = nodes.loadNodesAfterStart()
    const outcome = expect(run).rejects.toBe('mihomo API 返回 500 Internal Server Error: z')
    await vi.runAllTimersAsync()
    await outcome
    expect([page.testing.value, ...page.nodeList.value.map((n) => n.testing)]).toEqual([false, false])
  })
})

describe('the node buttons', () => {
  it.each([
    ['updateNodeList', () => nodes.updateNodeList()],
    ['testNodeDelays', () => nodes.testNodeDelays()],
  ])('%s while the proxy is off: an error and nothing sent', async (_name, action) => {
    await action()
    expect(page.errorMessage.value).toBe('请先开启系统代理。')
    expect(fake.calls).toEqual([])
  })

  it.each([
    ['nodes', [{ name: 'a' }, { name: 'b' }], '节点列表已更新，共 2 个节点。'],
    ['none', [], '暂未获取到节点，请检查订阅或稍后重试。'],
  ])('updateNodeList with %s holds busy and reports', async (_name, list, text) => {
    vi.useFakeTimers()
    switchedOn()
    useController(list)
    const run = nodes.updateNodeList()
    expect(page.busy.value).toBe(true)
    await vi.runAllTimersAsync()
    await run
    expect(page.notice.value).toBe(text)
    expect(page.busy.value).toBe(false)
  })

  it('updateNodeList shows a failing read', async () => {
    vi.useFakeTimers()
    switchedOn()
    routes['GET /proxies'] = () => {
      throw 'mihomo API 返回 401 Unauthorized: {"message":"Unauthorized"}\n'
    }
    const run = nodes.updateNodeList()
    await vi.runAllTimersAsync()
    await run
    expect(page.errorMessage.value).toBe('mihomo API 返回 401 Unauthorized: {"message":"Unauthorized"}\n')
    expect(page.busy.value).toBe(false)
  })

  it('"延迟测试" chooses the fastest node, also over one chosen by hand', async () => {
    vi.useFakeTimers()
    switchedOn()
    useController([{ name: 'hand' }, { name: 'quick' }, { name: 'dead' }], 'hand')
    await nodes.refreshNodes()
    await nodes.selectNode('hand')
    routes['GET /group/VEYRA/delay'] = () => ({ hand: 200, quick: 35 })
    const run = nodes.testNodeDelays()
    expect([page.testing.value, page.busy.value, ...page.nodeList.value.map((n) => n.testing)]).toEqual([
      true,
      true,
      true,
      true,
      true,
    ])
    await vi.runAllTimersAsync()
    await run
    expect(now).toBe('quick')
    expect(page.appState.settings.selectedNodeName).toBe('quick')
    expect(page.notice.value).toBe('节点测试完成：可用 2 / 3。')
    expect([page.testing.value, page.busy.value, ...page.nodeList.value.map((n) => n.testing)]).toEqual([
      false,
      false,
      false,
      false,
      false,
    ])
  })

  it('"延迟测试" on an empty list updates it first', async () => {
    vi.useFakeTimers()
    switchedOn()
    useController([{ name: 'a' }])
    routes['GET /group/VEYRA/delay'] = () => ({ a: 60 })
    const run = nodes.testNodeDelays()
    await vi.runAllTimersAsync()
    await run
    expect(requests().slice(0, 4)).toEqual([
      'PUT /providers/proxies/active',
      'GET /proxies',
      'GET /providers/proxies/active',
      'GET /group/VEYRA/delay',
    ])
    expect(page.notice.value).toBe('节点测试完成：可用 1 / 1。')
  })

  it('"延迟测试" shows a failing choice and still clears its marks', async () => {
    vi.useFakeTimers()
    switchedOn()
    useController([{ name: 'a' }])
    await nodes.refreshNodes()
    routes['GET /group/VEYRA/delay'] = () => ({ a: 60 })
    routes['PUT /proxies/VEYRA'] = () => {
      throw 'mihomo 请求失败：Operation timed out'
    }
    const run = nodes.testNodeDelays()
    await vi.runAllTimersAsync()
    await run
    expect(page.errorMessage.value).toBe('mihomo 请求失败：Operation timed out')
    expect([page.testing.value, page.busy.value, page.nodeList.value[0].testing]).toEqual([false, false, false])
  })
})

describe('delay cell', () => {
  const entry = (overrides: Partial<NodeEntry>): NodeEntry => ({
    name: 'n',
    type: 'Http',
    delay: null,
    alive: true,
    selected: false,
    testing: false,
    ...overrides,
  })

  it.each<[string, Partial<NodeEntry>, string, string]>([
    ['testing', { testing: true, delay: 50 }, '测试中', 'delay-testing'],
    ['alive, fast', { delay: 85 }, '85 ms', 'delay-fast'],
    ['alive, 300 is still fast', { delay: 300 }, '300 ms', 'delay-fast'],
    ['alive, 301', { delay: 301 }, '301 ms', 'delay-warning'],
    ['alive, 1000', { delay: 1000 }, '1000 ms', 'delay-warning'],
    ['alive, 1001', { delay: 1001 }, '1001 ms', 'delay-slow'],
    ['alive, a delay of 0', { delay: 0 }, '0 ms', 'delay-fast'],
    ['alive, no delay', {}, '未测试', 'delay-unavailable'],
    ['not alive', { alive: false, delay: 40 }, '测试超时', 'delay-unavailable'],
  ])('%s', (_name, overrides, text, className) => {
    expect(nodes.delayText(entry(overrides))).toBe(text)
    expect(nodes.delayClass(entry(overrides))).toBe(className)
  })
})
