// Noticing a core that ended while the page believes it runs. The backend
// switches the system proxy off by itself within a second (the window may be
// hidden for hours, and a hidden page's timers are throttled); the page asks
// while the proxy is on and whenever the window is shown again, so that it
// shows the proxy as off and says why.
import { appState, busy, coreRunning, invokeCommand, nodeList, persistState, showError } from './state'
import type { CoreEnd } from './types'

export const CORE_CHECK_INTERVAL_MS = 1000

function statusText(status: number): string {
  // A Windows exit status is 32 bits: an NTSTATUS reads as hexadecimal.
  return status > 255 ? `0x${status.toString(16).toUpperCase().padStart(8, '0')}` : String(status)
}

/** The page's words for how the core ended, during the switch-on or later. */
export function coreEndText(end: CoreEnd | null, starting: boolean): string {
  if (end?.outOfMemory) {
    return `订阅内容使 mihomo 内核超出内存上限（${end.memoryLimitMiB} MiB），内核已终止，系统代理已关闭。`
  }
  if (!end) return starting ? 'mihomo 内核启动后即退出，系统代理已关闭。' : 'mihomo 内核已退出，系统代理已关闭。'
  const how = end.signal ? `被信号 ${end.signal} 终止` : `退出状态 ${statusText(end.exitStatus)}`
  const output = end.lastLine ? `内核最后输出：${end.lastLine}` : ''
  return starting
    ? `mihomo 内核启动后即退出（${how}），系统代理已关闭。${output}`
    : `mihomo 内核已退出（${how}），系统代理已关闭。${output}`
}

/**
 * The message for a core that has ended, or null while it runs (or when the
 * backend cannot tell). The backend's core_status releases an ended core and
 * switches the proxy off, if its own watch has not already done so.
 */
export async function endedCoreText(starting: boolean): Promise<string | null> {
  const running = await invokeCommand<boolean>('core_status').catch(() => true)
  if (running) return null
  const end = await invokeCommand<CoreEnd | null>('last_core_end').catch(() => null)
  return coreEndText(end, starting)
}

/** Asks once whether the core that the page believes on still runs. */
export async function checkCore(): Promise<void> {
  const believedOn = () => !busy.value && coreRunning.value && appState.settings.systemProxyEnabled
  if (!believedOn()) return
  const text = await endedCoreText(false)
  // A switch started or ended meanwhile speaks for itself.
  if (text === null || !believedOn()) return
  appState.settings.systemProxyEnabled = false
  coreRunning.value = false
  nodeList.value = []
  showError(text)
  await persistState().catch(() => undefined)
}

/** Starts asking: at every interval, and when the window is shown again. */
export function watchCore(): () => void {
  const timer = setInterval(() => void checkCore(), CORE_CHECK_INTERVAL_MS)
  const onVisible = () => {
    if (document.visibilityState === 'visible') void checkCore()
  }
  document.addEventListener('visibilitychange', onVisible)
  return () => {
    clearInterval(timer)
    document.removeEventListener('visibilitychange', onVisible)
  }
}
