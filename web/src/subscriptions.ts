// The subscription list: the editor's draft, adding, editing, deleting,
// enabling one subscription and refreshing the node counts of all.
import { reactive, ref } from 'vue'
import { controllerRequest } from './controller'
import { refreshNodes } from './nodes'
import { disableProxy, enableProxy } from './proxy'
import {
  appState,
  busy,
  errorText,
  invokeCommand,
  nodeList,
  persistState,
  showError,
  showNotice,
  visibleLimit,
} from './state'
import type { Subscription } from './types'

/** What the editor dialog holds; `id` is empty while a new one is written. */
export interface SubscriptionDraft {
  id: string
  name: string
  url: string
  remark: string
}

interface SubscriptionMetadata {
  nodeCount: number
}

export const subscriptionDraft = reactive<SubscriptionDraft>({ id: '', name: '', url: '', remark: '' })
export const editorOpen = ref(false)
/** The dialog's own refusal, shown inside it; the banner behind the backdrop gets it too. */
export const editorError = ref('')

export function subscriptionStatusText(subscription: Subscription): string {
  if (subscription.status === 'updating') return '更新中'
  if (subscription.status === 'error') return '异常'
  return subscription.enabled ? '已启用' : '未启用'
}

export function subscriptionStatusClass(subscription: Subscription): string {
  if (subscription.status === 'updating') return 'subscription-status-updating'
  if (subscription.status === 'error') return 'subscription-status-error'
  return subscription.enabled ? 'subscription-status-active' : 'subscription-status-muted'
}

export function formatDateTime(text: string): string {
  if (text === '') return '未更新'
  return new Date(text).toLocaleString('zh-CN', { hour12: false })
}

export function openSubscriptionEditor(subscription?: Subscription): void {
  subscriptionDraft.id = subscription?.id ?? ''
  subscriptionDraft.name = subscription?.name ?? ''
  subscriptionDraft.url = subscription?.url ?? ''
  subscriptionDraft.remark = subscription?.remark ?? ''
  editorError.value = ''
  editorOpen.value = true
}

function isAbsoluteUrl(text: string): boolean {
  try {
    new URL(text)
    return true
  } catch {
    return false
  }
}

// A save that fails in silence would lose the change at the next start, so
// every save here reports its failure in the error banner; the operation
// then ends there, keeping what it changed in memory.
async function saved(): Promise<boolean> {
  try {
    await persistState()
    return true
  } catch (failure) {
    showError(errorText(failure))
    return false
  }
}

function refuseDraft(message: string): void {
  editorError.value = message
  showError(message)
}

export async function saveSubscription(): Promise<void> {
  const name = subscriptionDraft.name.trim()
  const url = subscriptionDraft.url.trim()
  if (name === '' || url === '') return refuseDraft('订阅名称和地址不能为空。')
  if (!isAbsoluteUrl(url)) return refuseDraft('订阅地址不是合法 URL。')

  const remark = subscriptionDraft.remark.trim()
  const list = appState.subscriptions
  if (subscriptionDraft.id !== '') {
    const edited = list.find((subscription) => subscription.id === subscriptionDraft.id)
    if (edited) {
      edited.name = name
      edited.url = url
      edited.remark = remark
      edited.status = 'idle'
    }
  } else {
    list.push({
      id: crypto.randomUUID(),
      name,
      url,
      remark,
      enabled: list.length === 0,
      status: 'idle',
      nodeCount: 0,
      lastUpdatedAt: '',
      lastError: '',
    })
    if (list.length === 1) appState.settings.activeSubscriptionId = list[0].id
  }

  editorOpen.value = false
  if (await saved()) showNotice('订阅已保存。')
}

export async function deleteSubscription(subscription: Subscription): Promise<void> {
  if (!window.confirm(`确定删除订阅「${subscription.name}」吗？`)) return

  const settings = appState.settings
  const wasActive = subscription.id === settings.activeSubscriptionId
  if (wasActive && settings.systemProxyEnabled) await disableProxy()

  const list = appState.subscriptions
  const index = list.findIndex((entry) => entry.id === subscription.id)
  if (index !== -1) list.splice(index, 1)

  let done: boolean
  if (wasActive) {
    settings.activeSubscriptionId = ''
    settings.selectedNodeName = ''
    done = list.length > 0 ? await enable(list[0]) : await saved()
  } else {
    done = await saved()
  }
  if (done) showNotice('订阅已删除。')
}

export async function enableSubscription(subscription: Subscription): Promise<void> {
  await enable(subscription)
}

/** Enables and saves; false when a save failed and the sequence stopped. */
async function enable(subscription: Subscription): Promise<boolean> {
  const settings = appState.settings
  const wasOn = settings.systemProxyEnabled
  if (wasOn) {
    if (!(await saved())) return false
    await disableProxy()
  }

  for (const entry of appState.subscriptions) entry.enabled = entry.id === subscription.id
  settings.activeSubscriptionId = subscription.id
  settings.selectedNodeName = ''
  nodeList.value = []
  visibleLimit.value = 300
  subscription.status = 'updating'
  subscription.lastError = ''

  try {
    const metadata = await invokeCommand<SubscriptionMetadata>('fetch_subscription_metadata', { url: subscription.url })
    subscription.nodeCount = metadata.nodeCount
    subscription.lastUpdatedAt = new Date().toISOString()
    subscription.status = 'active'
  } catch (failure) {
    subscription.status = 'error'
    subscription.lastError = errorText(failure)
  }

  if (!(await saved())) return false
  showNotice(`已启用订阅「${subscription.name}」。`)
  if (wasOn) await enableProxy()
  return true
}

export async function updateAllSubscriptions(): Promise<void> {
  busy.value = true
  try {
    // A subscription deleted meanwhile still finishes its turn, unseen.
    for (const subscription of [...appState.subscriptions]) {
      subscription.status = 'updating'
      subscription.lastError = ''
      try {
        const metadata = await invokeCommand<SubscriptionMetadata>('fetch_subscription_metadata', {
          url: subscription.url,
        })
        subscription.nodeCount = metadata.nodeCount
        subscription.lastUpdatedAt = new Date().toISOString()
        subscription.status = subscription.enabled ? 'active' : 'idle'
      } catch (failure) {
        subscription.status = 'error'
        subscription.lastError = errorText(failure)
      }
    }
    await persistState()
    if (appState.settings.systemProxyEnabled) {
      await controllerRequest('PUT', '/providers/proxies/active')
      await refreshNodes()
    }
    showNotice('订阅更新完成。')
  } catch (failure) {
    showError(errorText(failure))
  } finally {
    busy.value = false
  }
}
