import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { FakeBridge, savedState, settle, subscription } from './testing/fakeBridge'
import type { NodeLoadSummary } from './types'

const bridge = vi.hoisted(() => ({ invoke: vi.fn() }))
vi.mock('./lib/bridge', () => bridge)
const nodes = vi.hoisted(() => ({ refreshNodes: vi.fn(), loadNodesAfterStart: vi.fn() }))
vi.mock('./nodes', () => nodes)

let fake: FakeBridge
let page: typeof import('./state')
let proxy: typeof import('./proxy')

// The saved proxy flag, whether the core runs, and whether the page is busy.
const switchFlags = () => [page.appState.settings.systemProxyEnabled, page.coreRunning.value, page.busy.value]

const summary = (overrides: Partial<NodeLoadSummary> = {}): NodeLoadSummary => ({
  nodeCount: 3,
  aliveCount: 2,
  selectedName: 'HK 01',
  ...overrides,
})

/** Puts a loaded state in place, as loadInitialState leaves it. */
function useState(state = savedState()): void {
  Object.assign(page.appState.settings, state.settings)
  page.appState.subscriptions.splice(0, page.appState.subscriptions.length, ...state.subscriptions)
}

function switchedOn(): void {
  useState(savedState({ systemProxyEnabled: true }))
  page.coreRunning.value = true
}

beforeEach(async () => {
  fake = new FakeBridge()
  bridge.invoke.mockReset().mockImplementation(fake.invoke)
  nodes.loadNodesAfterStart.mockReset().mockResolvedValue(summary())
  vi.resetModules()
  page = await import('./state')
  proxy = await import('./proxy')
})

afterEach(() => {
  vi.useRealTimers()
})

describe('enableProxy refuses without a usable subscription', () => {
  it.each([
    ['no subscription', savedState({}, []), '请先添加订阅。'],
    ['no active id', savedState({ activeSubscriptionId: '' }), '请先启用一个订阅。'],
    ['active one disabled', savedState({}, [subscription({ enabled: false })]), '请先启用一个订阅。'],
  ])('%s', async (_name, state, message) => {
    useState(state)
    page.showNotice('earlier')
    await proxy.enableProxy()
    expect(page.errorMessage.value).toBe(message)
    expect(page.notice.value).toBe('')
    expect(page.currentPage.value).toBe('subscriptions')
    expect(fake.calls).toEqual([])
    expect(page.busy.value).toBe(false)
  })
})

describe('enableProxy', () => {
  it('finds ports, starts the core, waits for it, loads nodes, saves and reports', async () => {
    useState()
    let busyDuringStart = false
    fake.on('start_proxy', () => {
      busyDuringStart = page.busy.value
      return null
    })
    await proxy.enableProxy()
    expect(fake.commands()).toEqual(['find_available_ports', 'start_proxy', 'mihomo_request', 'save_state'])
    expect(fake.callsOf('find_available_ports')[0].args).toEqual({
      preferredMixedPort: 7890,
      preferredControllerPort: 9090,
    })
    const start = fake.callsOf('start_proxy')[0].args
    expect(start).toMatchObject({ mixedPort: 7890, controllerPort: 9090, secret: 'secret-1' })
    expect(String(start.config)).toContain('    url: "https://example.com/sub"\n')
    expect(String(start.config)).toContain('    path: "./providers/sub-1.yaml"\n')
    expect(fake.callsOf('mihomo_request')[0].args).toMatchObject({ method: 'GET', path: '/version' })
    expect(busyDuringStart).toBe(true)
    expect(nodes.loadNodesAfterStart).toHaveBeenCalledTimes(1)
    expect(fake.lastSaved().settings.systemProxyEnabled).toBe(true)
    expect(page.notice.value).toBe('系统代理已开启。已加载 3 个节点，可用 2 个，当前节点：HK 01。')
    expect(page.errorMessage.value).toBe('')
    expect(switchFlags()).toEqual([true, true, false])
  })

  it('takes each step only once the one before has answered', async () => {
    useState()
    fake.hold()
    let sentBeforeNodes: string[] = []
    nodes.loadNodesAfterStart.mockImplementation(async () => {
      sentBeforeNodes = fake.commands()
      return summary()
    })
    const run = proxy.enableProxy()
    const steps = await fake.releaseInTurn()
    await run
    expect(steps).toEqual([['find_available_ports'], ['start_proxy'], ['GET /version'], ['save_state']])
    expect(sentBeforeNodes).toEqual(['find_available_ports', 'start_proxy', 'mihomo_request'])
    expect(page.notice.value).toBe('系统代理已开启。已加载 3 个节点，可用 2 个，当前节点：HK 01。')
  })

  it('builds the configuration from the subscription as it is after the port search', async () => {
    useState()
    fake.hold('find_available_ports')
    const run = proxy.enableProxy()
    await settle()
    // An edit saved meanwhile replaces the record in the list.
    page.appState.subscriptions.splice(0, 1, subscription({ url: 'http://127.0.0.1:8080/edited' }))
    await fake.release()
    await run
    expect(String(fake.callsOf('start_proxy')[0].args.config)).toContain('    url: "http://127.0.0.1:8080/edited"\n')
  })

  it('refuses to start when the subscription was switched off during the port search', async () => {
    useState()
    fake.hold('find_available_ports')
    const run = proxy.enableProxy()
    await settle()
    page.appState.subscriptions[0].enabled = false
    await fake.release()
    await run
    expect(fake.commands()).not.toContain('start_proxy')
    expect(page.errorMessage.value).toBe('请先启用一个订阅。')
    expect([page.appState.settings.systemProxyEnabled, page.busy.value]).toEqual([false, false])
  })

  it.each([
    ['both moved', 7891, 9091, '系统代理已开启。已自动切换到可用端口 7891。'],
    ['only the controller port moved', 7890, 9091, '系统代理已开启。已自动切换到可用端口 7890。'],
    ['only the mixed port moved', 7895, 9090, '系统代理已开启。已自动切换到可用端口 7895。'],
  ])('moved ports: %s', async (_name, mixedPort, controllerPort, prefix) => {
    useState()
    fake.on('find_available_ports', () => ({ mixedPort, controllerPort }))
    await proxy.enableProxy()
    const start = fake.callsOf('start_proxy')[0].args
    expect(start).toMatchObject({ mixedPort, controllerPort })
    const lines = String(start.config).split('\n')
    expect(lines[0]).toBe(`mixed-port: ${mixedPort}`)
    expect(lines[4]).toBe(`external-controller: 127.0.0.1:${controllerPort}`)
    expect(fake.callsOf('mihomo_request')[0].args.controllerPort).toBe(controllerPort)
    expect(fake.lastSaved().settings).toMatchObject({ mixedPort, controllerPort })
    expect(page.notice.value).toBe(`${prefix}已加载 3 个节点，可用 2 个，当前节点：HK 01。`)
  })

  it.each([
    ['0', 0, 0],
    ['above 65535', 70000, 65536],
    ['negative', -1, -9090],
    ['not whole', 7890.5, Number.NaN],
  ])(
    'a saved port of %s is no preference: the search finds one and the desktop is pointed there',
    async (_name, mixed, controller) => {
      useState(savedState({ mixedPort: mixed, controllerPort: controller }))
      fake.on('find_available_ports', (args) => ({
        mixedPort: args.preferredMixedPort === 0 ? 7890 : args.preferredMixedPort,
        controllerPort: args.preferredControllerPort === 0 ? 9090 : args.preferredControllerPort,
      }))
      await proxy.enableProxy()
      expect(fake.callsOf('find_available_ports')[0].args).toEqual({
        preferredMixedPort: 0,
        preferredControllerPort: 0,
      })
      expect(fake.callsOf('start_proxy')[0].args).toMatchObject({ mixedPort: 7890, controllerPort: 9090 })
      expect(fake.lastSaved().settings).toMatchObject({ mixedPort: 7890, controllerPort: 9090 })
      expect(page.notice.value).toMatch(/^系统代理已开启。已自动切换到可用端口 7890。/)
    },
  )

  it.each([
    ['no nodes', summary({ nodeCount: 0, aliveCount: 0 }), '系统代理已开启。暂未获取到节点，请检查订阅或稍后重试。'],
    ['no node chosen', summary({ selectedName: '' }), '系统代理已开启。已加载 3 个节点，可用 2 个，当前节点：未选择。'],
  ])('success notice with %s', async (_name, result, text) => {
    useState()
    nodes.loadNodesAfterStart.mockResolvedValue(result)
    await proxy.enableProxy()
    expect(page.notice.value).toBe(text)
  })

  it('waits for the controller with 500 ms pauses', async () => {
    vi.useFakeTimers()
    useState()
    fake.on('core_status', () => true)
    let tries = 0
    fake.on('mihomo_request', () => {
      tries += 1
      if (tries < 4) throw "mihomo 请求失败：Couldn't connect to server"
      return { version: 'v1' }
    })
    const run = proxy.enableProxy()
    await vi.advanceTimersByTimeAsync(1499)
    expect(tries).toBe(3)
    await vi.advanceTimersByTimeAsync(1)
    await run
    expect(tries).toBe(4)
    expect(page.notice.value).toMatch(/^系统代理已开启。/)
  })

  it('gives up after 8 s when the controller never answers and switches everything off again', async () => {
    vi.useFakeTimers()
    useState()
    fake.on('find_available_ports', () => ({ mixedPort: 7892, controllerPort: 9092 }))
    fake.fail('mihomo_request', 'mihomo 请求失败：Connection refused')
    fake.on('core_status', () => true)
    let done = false
    const run = proxy.enableProxy().then(() => (done = true))
    await vi.advanceTimersByTimeAsync(7999)
    expect(done).toBe(false)
    expect(page.busy.value).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    await run
    expect(fake.callsOf('mihomo_request')).toHaveLength(16)
    expect(fake.commands().slice(-2)).toEqual(['stop_proxy', 'save_state'])
    expect(page.errorMessage.value).toBe('mihomo 启动超时。')
    expect(fake.lastSaved().settings).toMatchObject({
      systemProxyEnabled: false,
      mixedPort: 7892,
      controllerPort: 9092,
    })
    expect(switchFlags()).toEqual([false, false, false])
    expect(nodes.loadNodesAfterStart).not.toHaveBeenCalled()
  })

  it.each([
    [
      'exits',
      { exitStatus: 1, signal: '', lastLine: 'level=fatal msg="Parse config error"', outOfMemory: false },
      'mihomo 内核启动后即退出（退出状态 1），系统代理已关闭。内核最后输出：level=fatal msg="Parse config error"',
    ],
    [
      'runs out of memory',
      { exitStatus: 2, signal: '', lastLine: 'x', outOfMemory: true },
      '订阅内容使 mihomo 内核超出内存上限（2048 MiB），内核已终止，系统代理已关闭。',
    ],
  ])('a core that %s while the page waits for it ends the switch-on at once', async (_name, end, message) => {
    vi.useFakeTimers()
    useState()
    fake.fail('mihomo_request', "mihomo 请求失败：Couldn't connect to server")
    let polls = 0
    // Running at the first look, ended at the second.
    fake.on('core_status', () => (polls += 1) < 2)
    fake.on('last_core_end', () => ({ ...end, memoryLimitMiB: 2048 }))
    let done = false
    const run = proxy.enableProxy().then(() => (done = true))
    await vi.advanceTimersByTimeAsync(500)
    await run
    expect(done).toBe(true)
    expect(fake.callsOf('mihomo_request')).toHaveLength(2)
    const commands = fake.commands()
    expect(commands.slice(commands.indexOf('stop_proxy'))).toEqual(['stop_proxy', 'save_state'])
    expect(fake.lastSaved().settings.systemProxyEnabled).toBe(false)
    expect(page.errorMessage.value).toBe(message)
    expect(switchFlags()).toEqual([false, false, false])
    expect(nodes.loadNodesAfterStart).not.toHaveBeenCalled()
  })

  it.each([
    ['node loading', 'load', 'mihomo API 返回 500 Internal Server Error: x'],
    ['the final save', 'save', 'No space left on device'],
  ])('a failing %s after the start stops the core again', async (_name, failing, message) => {
    useState()
    fake.on('core_status', () => true)
    nodes.loadNodesAfterStart.mockImplementation(async () => {
      page.showNotice('正在更新订阅节点并测试延迟...')
      if (failing === 'load') throw message
      return summary()
    })
    let saves = 0
    fake.on('save_state', () => {
      saves += 1
      if (failing === 'save' && saves === 1) throw message
      return null
    })
    // The clean-up ignores its own failure; the first error is the one shown.
    fake.fail('stop_proxy', 'stop failed too')
    await proxy.enableProxy()
    const commands = fake.commands()
    expect(commands.slice(commands.indexOf('stop_proxy'))).toEqual(['stop_proxy', 'save_state'])
    expect(fake.lastSaved().settings.systemProxyEnabled).toBe(false)
    expect(page.errorMessage.value).toBe(message)
    expect(page.notice.value).toBe('')
    expect(switchFlags()).toEqual([false, false, false])
  })

  it('names the core that ended under the node loading as the cause, not the request that failed with it', async () => {
    useState()
    let ended = false
    nodes.loadNodesAfterStart.mockImplementation(async () => {
      ended = true
      throw "mihomo 请求失败：Couldn't connect to server"
    })
    fake.on('core_status', () => !ended)
    fake.on('last_core_end', () => ({
      exitStatus: 2,
      signal: '',
      lastLine: 'goroutine 1 [running]:',
      outOfMemory: true,
      memoryLimitMiB: 2048,
    }))
    await proxy.enableProxy()
    expect(page.errorMessage.value).toBe('订阅内容使 mihomo 内核超出内存上限（2048 MiB），内核已终止，系统代理已关闭。')
    expect(fake.commands().slice(-2)).toEqual(['stop_proxy', 'save_state'])
    expect(switchFlags()).toEqual([false, false, false])
  })

  it.each([
    ['find_available_ports', '没有可用端口：7890'],
    ['start_proxy', 'mihomo 启动失败：No such file or directory'],
  ])('a failing %s leaves nothing to stop', async (cmd, message) => {
    useState()
    fake.fail(cmd, message)
    await proxy.enableProxy()
    expect(fake.commands()).not.toContain('stop_proxy')
    expect(fake.commands()).not.toContain('mihomo_request')
    expect(fake.lastSaved().settings.systemProxyEnabled).toBe(false)
    expect(page.errorMessage.value).toBe(message)
    expect(switchFlags()).toEqual([false, false, false])
  })
})

describe('disableProxy', () => {
  it('stops the core, clears the nodes, saves and reports', async () => {
    switchedOn()
    page.nodeList.value = [{ name: 'a', type: 'ss', delay: 10, alive: true, selected: true, testing: false }]
    await proxy.disableProxy()
    expect(fake.commands()).toEqual(['stop_proxy', 'save_state'])
    expect(fake.lastSaved().settings.systemProxyEnabled).toBe(false)
    expect(page.nodeList.value).toEqual([])
    expect(page.notice.value).toBe('系统代理已关闭，mihomo 内核已停止。')
    expect(switchFlags()).toEqual([false, false, false])
  })

  it('saves only once stop_proxy has answered', async () => {
    switchedOn()
    fake.hold()
    const run = proxy.disableProxy()
    expect(await fake.releaseInTurn()).toEqual([['stop_proxy'], ['save_state']])
    await run
    expect(page.notice.value).toBe('系统代理已关闭，mihomo 内核已停止。')
  })

  it('leaves the page showing "on" when stop_proxy fails', async () => {
    switchedOn()
    page.nodeList.value = [{ name: 'a', type: 'ss', delay: 10, alive: true, selected: true, testing: false }]
    fake.fail('stop_proxy', '设置系统代理失败：gsettings exited with 1')
    await proxy.disableProxy()
    expect(fake.commands()).toEqual(['stop_proxy'])
    expect(page.errorMessage.value).toBe('设置系统代理失败：gsettings exited with 1')
    expect(switchFlags()).toEqual([true, true, false])
    expect(page.nodeList.value).toHaveLength(1)
  })

  it('reports a failing save', async () => {
    switchedOn()
    fake.fail('save_state', 'Permission denied')
    await proxy.disableProxy()
    expect(page.errorMessage.value).toBe('Permission denied')
    expect(page.busy.value).toBe(false)
  })
})

describe('toggleProxy', () => {
  it.each([
    ['off switches on', false, 'find_available_ports'],
    ['on switches off', true, 'stop_proxy'],
  ])('%s', async (_name, on, firstCommand) => {
    useState(savedState({ systemProxyEnabled: on }))
    await proxy.toggleProxy()
    expect(fake.commands()[0]).toBe(firstCommand)
  })
})
