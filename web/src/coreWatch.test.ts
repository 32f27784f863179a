// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { FakeBridge, savedState } from './testing/fakeBridge'
import type { CoreEnd } from './types'

const bridge = vi.hoisted(() => ({ invoke: vi.fn() }))
vi.mock('./lib/bridge', () => bridge)

let fake: FakeBridge
let page: typeof import('./state')
let watch: typeof import('./coreWatch')

const ended = (overrides: Partial<CoreEnd> = {}): CoreEnd => ({
  exitStatus: 137,
  signal: 'SIGKILL',
  lastLine: '',
  outOfMemory: false,
  memoryLimitMiB: 2048,
  ...overrides,
})

function switchedOn(): void {
  const state = savedState({ systemProxyEnabled: true })
  Object.assign(page.appState.settings, state.settings)
  page.appState.subscriptions.splice(0, page.appState.subscriptions.length, ...state.subscriptions)
  page.coreRunning.value = true
  page.nodeList.value = [{ name: 'HK', type: 'Http', delay: 10, alive: true, selected: true, testing: false }]
}

beforeEach(async () => {
  fake = new FakeBridge()
  bridge.invoke.mockReset().mockImplementation(fake.invoke)
  vi.resetModules()
  page = await import('./state')
  watch = await import('./coreWatch')
})

afterEach(() => {
  vi.useRealTimers()
})

describe('coreEndText', () => {
  it.each([
    [ended(), false, 'mihomo 内核已退出（被信号 SIGKILL 终止），系统代理已关闭。'],
    [
      ended({ exitStatus: 1, signal: '', lastLine: 'level=fatal msg="x"' }),
      false,
      'mihomo 内核已退出（退出状态 1），系统代理已关闭。内核最后输出：level=fatal msg="x"',
    ],
    [
      ended({ exitStatus: 1, signal: '', lastLine: 'level=fatal msg="x"' }),
      true,
      'mihomo 内核启动后即退出（退出状态 1），系统代理已关闭。内核最后输出：level=fatal msg="x"',
    ],
    [
      ended({ exitStatus: 0xc0000005, signal: '' }),
      false,
      'mihomo 内核已退出（退出状态 0xC0000005），系统代理已关闭。',
    ],
    [
      ended({ exitStatus: 2, signal: '', outOfMemory: true, lastLine: 'goroutine 1' }),
      true,
      '订阅内容使 mihomo 内核超出内存上限（2048 MiB），内核已终止，系统代理已关闭。',
    ],
    [null, false, 'mihomo 内核已退出，系统代理已关闭。'],
    [null, true, 'mihomo 内核启动后即退出，系统代理已关闭。'],
  ])('%j, starting %s', (end, starting, text) => {
    expect(watch.coreEndText(end, starting)).toBe(text)
  })
})

describe('checkCore', () => {
  it('shows a core that ended as off, says how it ended and saves', async () => {
    switchedOn()
    fake.on('last_core_end', () => ended())
    await watch.checkCore()
    expect(fake.commands()).toEqual(['core_status', 'last_core_end', 'save_state'])
    expect(page.errorMessage.value).toBe('mihomo 内核已退出（被信号 SIGKILL 终止），系统代理已关闭。')
    expect([page.appState.settings.systemProxyEnabled, page.coreRunning.value, page.nodeList.value]).toEqual([
      false,
      false,
      [],
    ])
    expect(page.proxyStatusText.value).toBe('系统代理已关闭')
    expect(fake.lastSaved().settings.systemProxyEnabled).toBe(false)
  })

  it('changes nothing while the core runs or when asking fails', async () => {
    switchedOn()
    page.showNotice('系统代理已开启。')
    fake.on('core_status', () => true)
    await watch.checkCore()
    fake.fail('core_status', '内核状态锁异常')
    await watch.checkCore()
    expect(fake.commands()).toEqual(['core_status', 'core_status'])
    expect([page.appState.settings.systemProxyEnabled, page.coreRunning.value, page.notice.value]).toEqual([
      true,
      true,
      '系统代理已开启。',
    ])
  })

  it.each([
    ['the proxy is off', () => (page.appState.settings.systemProxyEnabled = false)],
    ['a switch runs', () => (page.busy.value = true)],
  ])('asks nothing while %s', async (_name, change) => {
    switchedOn()
    change()
    await watch.checkCore()
    expect(fake.calls).toEqual([])
  })

  it('leaves a switch that started while it asked to report for itself', async () => {
    switchedOn()
    fake.hold('core_status')
    const check = watch.checkCore()
    page.busy.value = true
    await fake.release('core_status')
    await check
    expect(fake.commands()).toEqual(['core_status', 'last_core_end'])
    expect(page.errorMessage.value).toBe('')
    expect(page.appState.settings.systemProxyEnabled).toBe(true)
  })
})

describe('watchCore', () => {
  it('asks every second and when the window is shown again', async () => {
    vi.useFakeTimers()
    switchedOn()
    fake.on('core_status', () => true)
    const stop = watch.watchCore()
    await vi.advanceTimersByTimeAsync(999)
    expect(fake.callsOf('core_status')).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(fake.callsOf('core_status')).toHaveLength(1)
    document.dispatchEvent(new Event('visibilitychange'))
    await vi.advanceTimersByTimeAsync(0)
    expect(fake.callsOf('core_status')).toHaveLength(2)
    stop()
    await vi.advanceTimersByTimeAsync(10000)
    expect(fake.callsOf('core_status')).toHaveLength(2)
  })
})
