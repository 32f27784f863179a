import { beforeEach, describe, expect, it, vi } from 'vitest'
import { FakeBridge, savedState, subscription } from './testing/fakeBridge'
import { PACKAGE_VERSION } from './testing/packageVersion'

const bridge = vi.hoisted(() => ({ invoke: vi.fn() }))
vi.mock('./lib/bridge', () => bridge)
const nodes = vi.hoisted(() => ({ refreshNodes: vi.fn(), loadNodesAfterStart: vi.fn() }))
vi.mock('./nodes', () => nodes)

let fake: FakeBridge
let page: typeof import('./state')
let startup: typeof import('./startup')

beforeEach(async () => {
  fake = new FakeBridge()
  bridge.invoke.mockReset().mockImplementation(fake.invoke)
  nodes.refreshNodes.mockReset().mockResolvedValue(undefined)
  vi.resetModules()
  page = await import('./state')
  startup = await import('./startup')
})

describe('loadInitialState', () => {
  it('reads the state, versions and core status one after another', async () => {
    const list = page.appState.subscriptions
    fake.on('load_state', () => savedState({ mixedPort: 7891, selectedNodeName: 'JP' }, [subscription({ id: 'a' })]))
    const run = startup.loadInitialState()
    expect(page.loading.value).toBe(true)
    await run
    expect(fake.commands()).toEqual(['load_state', 'app_version', 'core_status', 'mihomo_version'])
    expect(page.appState.subscriptions).toBe(list)
    expect(list.map((s) => s.id)).toEqual(['a'])
    expect(page.appState.settings).toMatchObject({
      mixedPort: 7891,
      selectedNodeName: 'JP',
      controllerSecret: 'secret-1',
    })
    expect([page.appVersion.value, page.coreVersion.value, page.coreRunning.value]).toEqual([
      PACKAGE_VERSION,
      'Mihomo Meta v1.19.0',
      false,
    ])
    expect([page.loading.value, page.notice.value, page.errorMessage.value]).toEqual([false, '', ''])
  })

  it('sends each start-up command only once the one before has answered', async () => {
    fake.on('core_status', () => true)
    fake.on('load_state', () => savedState({ systemProxyEnabled: true }))
    fake.hold()
    let refreshedAfter: string[] = []
    nodes.refreshNodes.mockImplementation(async () => {
      refreshedAfter = fake.commands()
    })
    const run = startup.loadInitialState()
    expect(await fake.releaseInTurn()).toEqual([['load_state'], ['app_version'], ['core_status'], ['mihomo_version']])
    await run
    expect(refreshedAfter).toEqual(['load_state', 'app_version', 'core_status', 'mihomo_version'])
    expect(page.loading.value).toBe(false)
  })

  it('keeps the initial state when load_state fails', async () => {
    fake.fail('load_state', 'expected value at line 1 column 1')
    await startup.loadInitialState()
    expect(fake.commands()).toEqual(['load_state'])
    expect(page.errorMessage.value).toBe('expected value at line 1 column 1')
    expect(page.appState.subscriptions).toEqual([])
    expect(page.appState.settings).toMatchObject({ mixedPort: 7890, controllerPort: 9090, controllerSecret: '' })
    expect([page.appVersion.value, page.coreVersion.value, page.coreRunning.value]).toEqual(['未读取', '未读取', false])
    expect(page.loading.value).toBe(false)
  })

  it('never saves the initial state over a state file that did not read', async () => {
    fake.fail('load_state', 'expected value at line 1 column 1')
    await startup.loadInitialState()
    page.appState.subscriptions.push(subscription({ name: 'new' }))
    await expect(page.persistState()).rejects.toBe(page.STATE_NOT_READ_TEXT)
    expect(fake.commands()).toEqual(['load_state'])

    // Once the file reads again, saving works as before.
    fake.on('load_state', () => savedState())
    await startup.loadInitialState()
    await page.persistState()
    expect(fake.commands()).toContain('save_state')
  })

  it.each([
    ['app_version', '未知', 'Mihomo Meta v1.19.0'],
    ['mihomo_version', PACKAGE_VERSION, '未读取'],
  ])('%s failing shows a placeholder, not a banner', async (cmd, app, core) => {
    fake.fail(cmd, 'boom')
    await startup.loadInitialState()
    expect([page.appVersion.value, page.coreVersion.value]).toEqual([app, core])
    expect(page.errorMessage.value).toBe('')
    expect(fake.commands()).toEqual(['load_state', 'app_version', 'core_status', 'mihomo_version'])
  })

  it('stops at a failing core_status', async () => {
    fake.fail('core_status', '内核状态锁异常')
    fake.on('load_state', () => savedState({ systemProxyEnabled: true }))
    await startup.loadInitialState()
    expect(fake.commands()).toEqual(['load_state', 'app_version', 'core_status'])
    expect(page.errorMessage.value).toBe('内核状态锁异常')
    expect(page.coreVersion.value).toBe('未读取')
    expect(nodes.refreshNodes).not.toHaveBeenCalled()
    expect(page.loading.value).toBe(false)
  })

  it.each([
    ['stop_proxy succeeds', null],
    ['stop_proxy fails', '设置系统代理失败：gsettings'],
  ])('switches a stale saved "on" off without a banner (%s)', async (_name, stopFailure) => {
    fake.on('load_state', () => savedState({ systemProxyEnabled: true }))
    if (stopFailure) fake.fail('stop_proxy', stopFailure)
    await startup.loadInitialState()
    expect(fake.commands().slice(4)).toEqual(['stop_proxy', 'save_state'])
    expect(fake.lastSaved().settings.systemProxyEnabled).toBe(false)
    expect(page.appState.settings.systemProxyEnabled).toBe(false)
    expect([page.notice.value, page.errorMessage.value]).toEqual(['', ''])
    expect(nodes.refreshNodes).not.toHaveBeenCalled()
  })

  it('shows a failing save of the repaired flag', async () => {
    fake.on('load_state', () => savedState({ systemProxyEnabled: true }))
    fake.fail('save_state', 'Permission denied')
    await startup.loadInitialState()
    expect(page.errorMessage.value).toBe('Permission denied')
    expect(page.loading.value).toBe(false)
  })

  it.each([
    ['flag on: the node list is read', true, 1],
    ['flag off: nothing is read', false, 0],
  ])('after a reload with the core running, %s', async (_name, flag, refreshes) => {
    fake.on('core_status', () => true)
    fake.on('load_state', () => savedState({ systemProxyEnabled: flag }))
    await startup.loadInitialState()
    expect(nodes.refreshNodes).toHaveBeenCalledTimes(refreshes)
    expect(page.coreRunning.value).toBe(true)
    expect(fake.commands()).not.toContain('stop_proxy')
    expect(page.appState.settings.systemProxyEnabled).toBe(flag)
  })

  it('shows a failing node refresh', async () => {
    fake.on('core_status', () => true)
    fake.on('load_state', () => savedState({ systemProxyEnabled: true }))
    nodes.refreshNodes.mockRejectedValue('mihomo API 返回 401 Unauthorized: bad token')
    await startup.loadInitialState()
    expect(page.errorMessage.value).toBe('mihomo API 返回 401 Unauthorized: bad token')
    expect(page.loading.value).toBe(false)
  })
})
