import type { NodeEntry } from '../types'

function delayRank(node: NodeEntry): number {
  return node.delay ?? Number.POSITIVE_INFINITY
}

function compareNodes(a: NodeEntry, b: NodeEntry): number {
  if (a.alive !== b.alive) return a.alive ? -1 : 1
  const da = delayRank(a)
  const db = delayRank(b)
  if (da === db) return 0
  return da < db ? -1 : 1
}

/**
 * The nodes matching a filter (name or type, ignoring case), alive ones first,
 * each group by delay with unknown delays last. The sort is stable, so equal
 * nodes keep the core's order.
 */
export function filterAndSortNodes(nodes: readonly NodeEntry[], filter: string): NodeEntry[] {
  const needle = filter.trim().toLowerCase()
  const matching = needle
    ? nodes.filter((node) => node.name.toLowerCase().includes(needle) || node.type.toLowerCase().includes(needle))
    : nodes.slice()
  return matching.sort(compareNodes)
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
