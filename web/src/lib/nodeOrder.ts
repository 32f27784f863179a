import type { NodeEntry } from '../types'

/**
 * The nodes matching a filter (name or type, ignoring case), alive ones first,
 * each group by delay with unknown delays last. The sort is stable, so equal
 * nodes keep the core's order. Each node's fields are read once, before the
 * sort: the nodes are the page's reactive entries, whose every read costs, and
 * a sort of 20,000 compares each node some thirty times.
 */
export function filterAndSortNodes(nodes: readonly NodeEntry[], filter: string): NodeEntry[] {
  const needle = filter.trim().toLowerCase()
  const keyed: [NodeEntry, number, number][] = []
  for (const node of nodes)
    if (!needle || node.name.toLowerCase().includes(needle) || node.type.toLowerCase().includes(needle))
      keyed.push([node, node.alive ? 0 : 1, node.delay ?? Number.POSITIVE_INFINITY])
  return keyed.sort((a, b) => a[1] - b[1] || (a[2] < b[2] ? -1 : a[2] > b[2] ? 1 : 0)).map(([node]) => node)
}

/** The alive node with the smallest known delay; the earlier one on a tie. */
export function findFastestNode(nodes: readonly NodeEntry[]): NodeEntry | undefined {
  let fastest: NodeEntry | undefined
  for (const node of nodes) {
    if (!node.alive || node.delay === null) continue
    if (!fastest || node.delay < (fastest.delay as number)) fastest = node
  }
  return fastest
}
