// Switching the system proxy on and off.
import { controllerRequest } from './controller'
import { endedCoreText } from './coreWatch'
import { buildCoreConfig } from './lib/coreConfig'
import { connectivityCheckUrl } from './lib/siteSettings'
import { loadNodesAfterStart } from './nodes'
import {
  activeSubscription,
  appState,
  busy,
  coreRunning,
  currentPage,
  errorText,
  invokeCommand,
  nodeList,
  persistState,
  showError,
  showNotice,
  sleep,
} from './state'
import type { AvailablePorts } from './types'

const CONTROLLER_WAIT_MS = 8000
const CONTROLLER_RETRY_MS = 500
const NO_ACTIVE_SUBSCRIPTION_TEXT = '请先启用一个订阅。'

/**
 * Resolves once the freshly started core's controller answers; rejects at
 * once, with how it ended, when the core ends before that (a core that
 * refuses its configuration exits within a moment).
 */
export async function waitForController(): Promise<void> {
  const started = Date.now()
  while (Date.now() - started < CONTROLLER_WAIT_MS) {
    try {
      await controllerRequest('GET', '/version')
      return
    } catch {
      const ended = await endedCoreText(true)
      if (ended !== null) throw new Error(ended)
      await sleep(CONTROLLER_RETRY_MS)
    }
  }
  throw new Error('mihomo 启动超时。')
}

/** A saved port as the port search's preference: 0, none, unless it is a port 1 to 65535. */
function portPreference(port: number): number {
  return Number.isInteger(port) && port >= 1 && port <= 65535 ? port : 0
}

function enabledNotice(portsMoved: boolean, nodeCount: number, aliveCount: number, selectedName: string): string {
  let text = '系统代理已开启。'
  if (portsMoved) text += `已自动切换到可用端口 ${appState.settings.mixedPort}。`
  text +=
    nodeCount !== 0
      ? `已加载 ${nodeCount} 个节点，可用 ${aliveCount} 个，当前节点：${selectedName || '未选择'}。`
      : '暂未获取到节点，请检查订阅或稍后重试。'
  return text
}

/** The switch-on sequence; reports through the banners and never rejects. */
export async function enableProxy(): Promise<void> {
  if (appState.subscriptions.length === 0) {
    showError('请先添加订阅。')
    currentPage.value = 'subscriptions'
    return
  }
  if (!activeSubscription.value) {
    showError(NO_ACTIVE_SUBSCRIPTION_TEXT)
    currentPage.value = 'subscriptions'
    return
  }

  const settings = appState.settings
  busy.value = true
  try {
    const ports = await invokeCommand<AvailablePorts>('find_available_ports', {
      preferredMixedPort: portPreference(settings.mixedPort),
      preferredControllerPort: portPreference(settings.controllerPort),
    })
    const portsMoved = ports.mixedPort !== settings.mixedPort || ports.controllerPort !== settings.controllerPort
    settings.mixedPort = ports.mixedPort
    settings.controllerPort = ports.controllerPort

    // The subscription is read now, not before the port search: it may have
    // been edited or switched off while the search ran.
    const subscription = activeSubscription.value
    if (!subscription) throw new Error(NO_ACTIVE_SUBSCRIPTION_TEXT)
    await invokeCommand('start_proxy', {
      config: buildCoreConfig(subscription, settings, connectivityCheckUrl),
      mixedPort: settings.mixedPort,
      controllerPort: settings.controllerPort,
      secret: settings.controllerSecret,
    })
    settings.systemProxyEnabled = true
    coreRunning.value = true

    await waitForController()
    const summary = await loadNodesAfterStart()
    await persistState()
    showNotice(enabledNotice(portsMoved, summary.nodeCount, summary.aliveCount, summary.selectedName))
  } catch (failure) {
    // A core that ended under the sequence is the cause, whatever request
    // failed with it (the node loading's, for a subscription that made the
    // core run out of memory).
    const ended = coreRunning.value ? await endedCoreText(true) : null
    // Leave neither the core nor the system proxy on after a failed start.
    if (settings.systemProxyEnabled) await invokeCommand('stop_proxy').catch(() => undefined)
    settings.systemProxyEnabled = false
    coreRunning.value = false
    await persistState().catch(() => undefined)
    showError(ended ?? errorText(failure))
  } finally {
    busy.value = false
  }
}

/** The switch-off sequence; a failed stop leaves the page showing "on". */
export async function disableProxy(): Promise<void> {
  busy.value = true
  try {
    await invokeCommand('stop_proxy')
    appState.settings.systemProxyEnabled = false
    coreRunning.value = false
    nodeList.value = []
    await persistState()
    showNotice('系统代理已关闭，mihomo 内核已停止。')
  } catch (failure) {
    showError(errorText(failure))
  } finally {
    busy.value = false
  }
}

export function toggleProxy(): Promise<void> {
  return appState.settings.systemProxyEnabled ? disableProxy() : enableProxy()
}
