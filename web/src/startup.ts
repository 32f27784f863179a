// Start-up of the page: the saved state, the versions and whether the core
// runs, read once when App is created.
import { refreshNodes } from './nodes'
import {
  appState,
  appVersion,
  coreRunning,
  coreVersion,
  errorText,
  invokeCommand,
  loading,
  persistState,
  recordStateRead,
  showError,
} from './state'
import type { PersistedState } from './types'

/**
 * Start-up: reads the saved state, the versions and whether the core runs.
 * The proxy is never switched on here: a saved "on" either finds its core
 * still running (after a page reload) or is switched off.
 */
export async function loadInitialState(): Promise<void> {
  loading.value = true
  try {
    const saved = await invokeCommand<PersistedState>('load_state').catch((failure) => {
      recordStateRead(false)
      throw failure
    })
    recordStateRead(true)
    Object.assign(appState.settings, saved.settings)
    appState.subscriptions.splice(0, appState.subscriptions.length, ...saved.subscriptions)

    appVersion.value = await invokeCommand<string>('app_version').catch(() => '未知')
    coreRunning.value = await invokeCommand<boolean>('core_status')
    coreVersion.value = await invokeCommand<string>('mihomo_version').catch(() => '未读取')

    const settings = appState.settings
    if (!coreRunning.value && settings.systemProxyEnabled) {
      settings.systemProxyEnabled = false
      await invokeCommand('stop_proxy').catch(() => undefined)
      await persistState()
    }
    if (coreRunning.value && settings.systemProxyEnabled) {
      await refreshNodes()
    }
  } catch (failure) {
    showError(errorText(failure))
  } finally {
    loading.value = false
  }
}
