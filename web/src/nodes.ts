// The node list read from the core's controller, the delay tests and the node
// choice. Everything goes through controllerRequest, so nothing here reaches
// the core while the proxy is off.
import { controllerRequest } from './controller'
import { isRecord, normalizeDelay, readNodeList } from './lib/nodeEntries'
import { connectivityCheckUrl } from './lib/siteSettings'
import {
  activeSubscription,
  appState,
  busy,
  errorText,
  fastestNode,
  nodeList,
  persistState,
  showError,
  showNotice,
  sleep,
  testing,
  visibleLimit,
} from './state'
import type { NodeEntry, NodeLoadSummary } from './types'

export { deriveDelay, lastHistoryDelay, normalizeDelay } from './lib/nodeEntries'

export const delayTestTimeoutMs = 5000
/** How many more rows each click on the table's last row shows. */
export const NODE_PAGE_SIZE = 300

const GROUP = 'VEYRA'
const PROVIDER_PATH = '/providers/proxies/active'
const PROVIDER_UPDATE_PAUSE_MS = 1500
const EMPTY_LIST_RETRY_MS = 2000
const POLL_PAUSE_MS = 1200
const POLL_PASSES = 8
const PROXY_OFF_TEXT = '请先开启系统代理。'

/** The group delay test's path, with the check address and timeout as its query. */
export function delayTestPath(): string {
  return (
    `/group/${encodeURIComponent(GROUP)}/delay` +
    `?url=${encodeURIComponent(connectivityCheckUrl)}&timeout=${delayTestTimeoutMs}`
  )
}

// Choices whose answers may come back in any order. The core takes the PUTs
// in the order they were sent, so it ends on the newest one that succeeded;
// the page shows (and saves) a choice only once no newer one is unanswered.
let choicesSent = 0
let choiceShown = 0
const choicesUnanswered = new Set<number>()
let newestSuccess = { ticket: 0, name: '' }

/** Reads both node answers at once and replaces the whole list. */
export async function refreshNodes(): Promise<void> {
  const settings = appState.settings
  if (!settings.systemProxyEnabled) return
  const choicesBefore = choicesSent
  const [proxies, provider] = await Promise.all([
    controllerRequest('GET', '/proxies'),
    controllerRequest('GET', PROVIDER_PATH),
  ])
  // A choice sent while the lists were read is newer than the member they name.
  const chosenMeanwhile = choicesSent !== choicesBefore
  const read = readNodeList(proxies, provider, settings.selectedNodeName)
  if (chosenMeanwhile) for (const node of read.nodes) node.selected = node.name === settings.selectedNodeName
  nodeList.value = read.nodes
  visibleLimit.value = NODE_PAGE_SIZE
  if (read.now && !chosenMeanwhile) settings.selectedNodeName = read.now

  const subscription = activeSubscription.value
  if (subscription) {
    subscription.nodeCount = read.nodes.length
    subscription.status = 'active'
    subscription.lastError = ''
    await persistState()
  }
}

/** Asks the core to download the subscription again, then reads the list. */
export async function updateProvider(): Promise<void> {
  // The core keeps its last copy when the download fails; the list is read either way.
  await controllerRequest('PUT', PROVIDER_PATH).catch(() => undefined)
  await sleep(PROVIDER_UPDATE_PAUSE_MS)
  await refreshNodes()
}

/** Puts the group test's delays on the entries it names. */
export function applyGroupDelays(answer: unknown): void {
  if (!isRecord(answer)) return
  for (const node of nodeList.value) {
    if (!Object.hasOwn(answer, node.name)) continue
    const delay = normalizeDelay(answer[node.name])
    if (delay === null) continue
    node.delay = delay
    node.alive = true
  }
}

const measuredCount = () => nodeList.value.filter((node) => node.delay !== null).length

/**
 * Measures every node: the group test first; when it fails, the provider's
 * health check, whose results are then polled until every node has a delay,
 * the count above zero stays the same for three passes, or eight passes end.
 */
export async function measureDelays(): Promise<void> {
  try {
    const answer = await controllerRequest('GET', delayTestPath())
    await refreshNodes()
    applyGroupDelays(answer)
    if (measuredCount() > 0) return
  } catch {
    await controllerRequest('GET', `${PROVIDER_PATH}/healthcheck`)
  }

  let previous = 0
  let stablePasses = 0
  for (let pass = 0; pass < POLL_PASSES; pass += 1) {
    await sleep(POLL_PAUSE_MS)
    await refreshNodes()
    const count = measuredCount()
    if (count === nodeList.value.length) return
    if (count > 0 && count === previous) {
      stablePasses += 1
      if (stablePasses >= 2) return
    } else {
      stablePasses = 0
    }
    previous = count
  }
}

/** Shows the core's choice once every newer choice has failed or none is left; true when it did. */
function showSettledChoice(): boolean {
  const { ticket, name } = newestSuccess
  if (ticket <= choiceShown || [...choicesUnanswered].some((other) => other > ticket)) return false
  choiceShown = ticket
  appState.settings.selectedNodeName = name
  for (const node of nodeList.value) node.selected = node.name === name
  return true
}

/**
 * Makes the named node the group's member, on the core and on the page, and
 * saves. Of several choices under way, the one sent last decides what the page
 * shows, whatever order their answers come in.
 */
export async function selectNode(name: string): Promise<void> {
  const ticket = ++choicesSent
  choicesUnanswered.add(ticket)
  try {
    await controllerRequest('PUT', `/proxies/${GROUP}`, { name })
  } catch (failure) {
    choicesUnanswered.delete(ticket)
    // The core kept an earlier choice that was waiting on this one.
    if (showSettledChoice()) await persistState().catch(() => undefined)
    throw failure
  }
  choicesUnanswered.delete(ticket)
  if (ticket > newestSuccess.ticket) newestSuccess = { ticket, name }
  if (showSettledChoice()) await persistState()
}

/**
 * Chooses the remembered node again when it is listed, else the fastest one.
 * `remembered` is the saved choice; it defaults to the current name.
 */
export async function autoSelectNode(remembered = appState.settings.selectedNodeName): Promise<void> {
  if (remembered && nodeList.value.some((node) => node.name === remembered)) {
    await selectNode(remembered)
  } else if (fastestNode.value) {
    await selectNode(fastestNode.value.name)
  }
}

function markTesting(nodes: NodeEntry[], value: boolean): void {
  for (const node of nodes) node.testing = value
}

/** The node loading of a switch-on; its failures pass on to the caller. */
export async function loadNodesAfterStart(): Promise<NodeLoadSummary> {
  // The user's choice as saved before this start. The refreshes below take the
  // group's member instead, and a fresh core names its first node there, so
  // without this a first start would keep that node, however slow or dead.
  const remembered = appState.settings.selectedNodeName
  showNotice('正在更新订阅节点并测试延迟...')
  await updateProvider()
  if (nodeList.value.length === 0) {
    await sleep(EMPTY_LIST_RETRY_MS)
    await updateProvider()
  }
  if (nodeList.value.length > 0) {
    testing.value = true
    markTesting(nodeList.value, true)
    try {
      await measureDelays()
    } finally {
      markTesting(nodeList.value, false)
      testing.value = false
    }
  }
  await autoSelectNode(remembered)
  return {
    nodeCount: nodeList.value.length,
    aliveCount: nodeList.value.filter((node) => node.alive).length,
    selectedName: appState.settings.selectedNodeName,
  }
}

/** The button "更新列表". */
export async function updateNodeList(): Promise<void> {
  if (!appState.settings.systemProxyEnabled) {
    showError(PROXY_OFF_TEXT)
    return
  }
  busy.value = true
  try {
    await updateProvider()
    const count = nodeList.value.length
    showNotice(count > 0 ? `节点列表已更新，共 ${count} 个节点。` : '暂未获取到节点，请检查订阅或稍后重试。')
  } catch (failure) {
    showError(errorText(failure))
  } finally {
    busy.value = false
  }
}

/** The button "延迟测试": measures every node and chooses the fastest. */
export async function testNodeDelays(): Promise<void> {
  if (!appState.settings.systemProxyEnabled) {
    showError(PROXY_OFF_TEXT)
    return
  }
  testing.value = true
  busy.value = true
  markTesting(nodeList.value, true)
  try {
    if (nodeList.value.length === 0) await updateProvider()
    await measureDelays()
    const alive = nodeList.value.filter((node) => node.alive).length
    if (fastestNode.value) await selectNode(fastestNode.value.name)
    showNotice(`节点测试完成：可用 ${alive} / ${nodeList.value.length}。`)
  } catch (failure) {
    showError(errorText(failure))
  } finally {
    markTesting(nodeList.value, false)
    testing.value = false
    busy.value = false
  }
}

export function showMoreNodes(): void {
  visibleLimit.value += NODE_PAGE_SIZE
}

export function delayText(node: NodeEntry): string {
  if (node.testing) return '测试中'
  if (!node.alive) return '测试超时'
  return node.delay !== null ? `${node.delay} ms` : '未测试'
}

export function delayClass(node: NodeEntry): string {
  if (node.testing) return 'delay-testing'
  if (!node.alive || node.delay === null) return 'delay-unavailable'
  if (node.delay <= 300) return 'delay-fast'
  if (node.delay <= 1000) return 'delay-warning'
  return 'delay-slow'
}
