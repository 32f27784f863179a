import { describe, expect, it } from 'vitest'
import { filterAndSortNodes, findFastestNode } from './nodeOrder'
import type { NodeEntry } from '../types'

function node(name: string, alive: boolean, delay: number | null, type = 'ss'): NodeEntry {
  return { name, type, delay, alive, selected: false, testing: false }
}

const names = (nodes: NodeEntry[]) => nodes.map((n) => n.name)

describe('filterAndSortNodes', () => {
  const nodes = [
    node('dead-fast', false, 20),
    node('alive-none-1', true, null),
    node('alive-300', true, 300),
    node('alive-80', true, 80, 'VMess'),
    node('alive-none-2', true, null),
    node('alive-300-b', true, 300),
    node('dead-none', false, null),
  ]

  it('puts alive nodes first, by delay, unknown delays last, ties in list order', () => {
    expect(names(filterAndSortNodes(nodes, ''))).toEqual([
      'alive-80',
      'alive-300',
      'alive-300-b',
      'alive-none-1',
      'alive-none-2',
      'dead-fast',
      'dead-none',
    ])
  })

  it.each([
    ['blanks only show everything', '   ', 7],
    ['name, ignoring case', 'ALIVE-300', 2],
    ['type, ignoring case', 'vmess', 1],
    ['trimmed', '  dead ', 2],
    ['nothing matches', 'zzz', 0],
  ])('filter: %s', (_name, filter, count) => {
    expect(filterAndSortNodes(nodes, filter)).toHaveLength(count)
  })

  it('returns a copy and leaves the list alone', () => {
    const before = names(nodes)
    const result = filterAndSortNodes(nodes, '')
    expect(result).not.toBe(nodes)
    expect(names(nodes)).toEqual(before)
  })
})

describe('findFastestNode', () => {
  it.each<[string, NodeEntry[], string | undefined]>([
    ['smallest delay among alive nodes', [node('a', true, 200), node('b', true, 90), node('c', false, 10)], 'b'],
    ['first of equal delays', [node('a', true, 90), node('b', true, 90)], 'a'],
    ['none without a delay', [node('a', true, null), node('b', false, 50)], undefined],
    ['zero counts as a delay', [node('a', true, 40), node('b', true, 0)], 'b'],
    ['none in an empty list', [], undefined],
  ])('%s', (_name, nodes, expected) => {
    expect(findFastestNode(nodes)?.name).toBe(expected)
  })
})
