// The page's working state and the helpers every operation shares. App owns
// this module: it is created once when the page loads and lives until the page
// is closed or reloaded. Nothing here is kept in browser storage.
import { computed, reactive, ref, shallowRef } from 'vue'
import { invoke } from './lib/bridge'
import { filterAndSortNodes, findFastestNode } from './lib/nodeOrder'
import type { AddressEntry, NodeEntry, PageKey, PersistedState, Subscription, UpdateCheckState } from './types'

/** Working copy of the saved state; written back whole by persistState. */
export const appState = reactive<PersistedState>({
  subscriptions: [],
  settings: {
    systemProxyEnabled: false,
    mode: 'global',
    mixedPort: 7890,
    controllerPort: 9090,
    activeSubscriptionId: '',
    selectedNodeName: '',
    controllerSecret: '',
  },
})

export const currentPage = ref<PageKey>('start')
export const loading = ref(true)
/** A proxy, node or subscription operation runs; disables their buttons. */
export const busy = ref(false)
export const testing = ref(false)
export const notice = ref('')
export const errorMessage = ref('')
/** Whether the page believes the core runs; asked again while on (coreWatch). */
export const coreRunning = ref(false)
export const appVersion = ref('未读取')
export const coreVersion = ref('未读取')
export const nodeList = ref<NodeEntry[]>([])
export const visibleLimit = ref(300)
export const nodeFilter = ref('')

/** The provider directory as the last load left it; never saved. Replaced whole. */
export const addressList = shallowRef<AddressEntry[]>([])
/** A directory fetch runs. */
export const addressesLoading = ref(false)
/** A directory fetch has ended, with or without success, since the page started. */
export const addressesLoaded = ref(false)
/** The last directory fetch that ended failed. */
export const addressesFailed = ref(false)

export const updateCheck = reactive<UpdateCheckState>({
  status: 'idle',
  currentVersion: '',
  version: '',
  body: '',
  downloadUrl: '',
  checked: false,
  message: '打开关于页后会自动检查线上版本。',
})

/** The active subscription, only while it is also enabled. */
export const activeSubscription = computed<Subscription | undefined>(() =>
  appState.subscriptions.find(
    (subscription) => subscription.id === appState.settings.activeSubscriptionId && subscription.enabled,
  ),
)
export const filteredNodes = computed(() => filterAndSortNodes(nodeList.value, nodeFilter.value))
export const visibleNodes = computed(() => filteredNodes.value.slice(0, visibleLimit.value))
export const hasMoreNodes = computed(() => filteredNodes.value.length > visibleNodes.value.length)
export const fastestNode = computed(() => findFastestNode(nodeList.value))
export const proxyStatusText = computed(() =>
  appState.settings.systemProxyEnabled ? '系统代理已开启' : '系统代理已关闭',
)
export const currentSubscriptionText = computed(() => activeSubscription.value?.name || '未启用订阅')
export const currentNodeText = computed(() => appState.settings.selectedNodeName || '未选择')

/** Calls a backend command; rejects with the backend's message text. */
export function invokeCommand<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(command, args)
}

/** The text shown for a failure; a command's rejection text passes unchanged. */
export function errorText(failure: unknown): string {
  if (failure instanceof Error) return failure.message
  if (failure === undefined || failure === null || failure === '' || failure === false || failure === 0) {
    return '操作失败'
  }
  return String(failure)
}

export function showNotice(text: string): void {
  notice.value = text
  errorMessage.value = ''
}

export function showError(text: string): void {
  errorMessage.value = text
  notice.value = ''
}

// Set when load_state failed: the page then holds only the initial state, and
// saving it would replace the user's unreadable (but maybe repairable) file.
let savedStateUnread = false

/** Records whether the last load_state read the saved state; persistState refuses while it did not. */
export function recordStateRead(read: boolean): void {
  savedStateUnread = !read
}

export const STATE_NOT_READ_TEXT = '状态文件未能读取，为免覆盖已保存的数据，更改未保存。'

/**
 * Saves the whole state; rejects with the backend's message, or with
 * STATE_NOT_READ_TEXT while the saved state could not be read.
 */
export function persistState(): Promise<unknown> {
  if (savedStateUnread) return Promise.reject(STATE_NOT_READ_TEXT)
  const state = JSON.parse(JSON.stringify(appState)) as PersistedState
  return invokeCommand('save_state', { state })
}

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms))
}
