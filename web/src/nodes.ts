// Node list operations that the proxy sequences and the start-up call.
// Reading the node list from the core's controller, the delay tests and the
// node choice are not built yet: refreshNodes leaves the list as it is and the
// start-up load reports the list that is there.
import { appState, nodeList } from './state'
import type { NodeLoadSummary } from './types'

export async function refreshNodes(): Promise<void> {}

export async function loadNodesAfterStart(): Promise<NodeLoadSummary> {
  return {
    nodeCount: nodeList.value.length,
    aliveCount: nodeList.value.filter((node) => node.alive).length,
    selectedName: appState.settings.selectedNodeName,
  }
}
