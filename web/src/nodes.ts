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

// Node choices go to the core one at a time: a choice is sent only once the
// one before it has answered, and of the choices waiting meanwhile only the
// newest is sent, so the core always ends on the last click.
let choicesAsked = 0
let choicesDone = 0
let choiceQueue: Promise<unknown> = Promise.resolve()

// Whether a refresh takes the group's member as the user's choice. A freshly
// started core names its first member until the switch-on has chosen again,
// so from the start of a switch-on until a choice has been made the saved
// name stays the user's.
let followCoreChoice = true

/** Reads both node answers at once and replaces the whole list. */
export async function refreshNodes(): Promise<void> {
  const settings = appState.settings
  if (!settings.systemProxyEnabled) return
  const askedBefore = choicesAsked
  const choiceUnderWay = choicesDone !== choicesAsked
  const [proxies, provider] = await Promise.all([
    controllerRequest('GET', '/proxies'),
    controllerRequest('GET', PROVIDER_PATH),
  ])
  // A choice under way while the lists were read is newer than the member they name.
  const chosenMeanwhile = choiceUnderWay || choicesAsked !== askedBefore
  const followed = followCoreChoice && !chosenMeanwhile
  const read = readNodeList(proxies, provider, settings.selectedNodeName)
  if (!followed) for (const node of read.nodes) node.selected = node.name === settings.selectedNodeName
  nodeList.value = read.nodes
  visibleLimit.value = NODE_PAGE_SIZE
  if (read.now && followed) settings.selectedNodeName = read.now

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

/**
 * Makes the named node the group's member, on the core and on the page, and
 * saves. A choice waits until the one before it has answered; one that a
 * newer choice replaces while it waits is never sent and resolves when its
 * turn comes, so the last of several quick choices is the one the core keeps.
 */
export function selectNode(name: string): Promise<void> {
  const idle = choicesDone === choicesAsked
  const ticket = ++choicesAsked
  const send = async () => {
    try {
      if (ticket === choicesAsked) await sendChoice(name)
    } finally {
      choicesDone += 1
    }
  }
  // With none under way the choice goes out at once, not a turn later.
  const turn = idle ? send() : choiceQueue.then(send)
  choiceQueue = turn.catch(() => undefined)
  return turn
}

async function sendChoice(name: string): Promise<void> {
  await controllerRequest('PUT', `/proxies/${GROUP}`, { name })
  followCoreChoice = true
  appState.settings.selectedNodeName = name
  for (const node of nodeList.value) node.selected = node.name === name
  await persistState()
}

/** Chooses the remembered node again when it is listed, else the fastest one. */
export async function autoSelectNode(): Promise<void> {
  const remembered = appState.settings.selectedNodeName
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
  // A fresh core names its first node as the group's member: the refreshes
  // below leave the saved choice alone until this start has chosen again.
  followCoreChoice = false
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
  await autoSelectNode()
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
