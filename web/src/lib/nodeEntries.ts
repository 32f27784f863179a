// How the core's two node answers (GET /proxies and GET /providers/proxies/<name>)
// become the page's NodeEntry list. Pure functions, so a long list can be
// measured and every shape of the core's answers tested without a page.
import type { NodeEntry } from '../types'

export type JsonRecord = Record<string, unknown>

export function isRecord(value: unknown): value is JsonRecord {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/**
 * Whole milliseconds from a number or a numeric text; none for 0, negatives,
 * 65535 and above, and anything that is no number. Halves round up, so a
 * value between 0 and 0.5 gives 0.
 */
export function normalizeDelay(value: unknown): number | null {
  const number = typeof value === 'number' ? value : typeof value === 'string' ? Number(value) : Number.NaN
  if (!Number.isFinite(number) || number <= 0 || number >= 65535) return null
  return Math.round(number)
}

/** The last valid delay of a history, read from its end; a recorded 0 is passed over. */
export function lastHistoryDelay(history: unknown): number | null {
  if (!Array.isArray(history)) return null
  for (let i = history.length - 1; i >= 0; i -= 1) {
    const record: unknown = history[i]
    const delay = normalizeDelay(isRecord(record) ? record.delay : undefined)
    if (delay !== null) return delay
  }
  return null
}

function entryDelay(entry: JsonRecord | undefined): number | null {
  if (!entry) return null
  const direct = normalizeDelay(entry.delay) ?? lastHistoryDelay(entry.history)
  if (direct !== null) return direct
  // The core keeps the results of each test address under that address; the
  // relay hands objects on with their keys in ascending order.
  if (!isRecord(entry.extra)) return null
  for (const value of Object.values(entry.extra)) {
    const delay = lastHistoryDelay(Array.isArray(value) ? value : isRecord(value) ? value.history : undefined)
    if (delay !== null) return delay
  }
  return null
}

/** The delay the controller's entry gives, else the provider's entry's. */
export function deriveDelay(controllerEntry?: JsonRecord, providerEntry?: JsonRecord): number | null {
  return entryDelay(controllerEntry) ?? entryDelay(providerEntry)
}

/** Members of the group that are the core's own outlets, never nodes. */
const BUILT_IN_NAMES = new Set(['DIRECT', 'REJECT', 'REJECT-DROP'])
/**
 * The member the core puts into a group whose provider has no nodes. It is no
 * node: listing, counting or choosing it would report a dead subscription as
 * one working node.
 */
const PLACEHOLDER = { name: 'COMPATIBLE', type: 'Compatible' }

function text(value: unknown): string {
  return typeof value === 'string' ? value : ''
}

export interface NodeListRead {
  nodes: NodeEntry[]
  /** The group's chosen member as the core reports it; empty when it names none or no node. */
  now: string
}

/**
 * Maps the two answers to entries in the group's order: the group is `VEYRA`,
 * else `GLOBAL`; the selected entry is the group's `now`, else `savedName`.
 */
export function readNodeList(proxiesAnswer: unknown, providerAnswer: unknown, savedName: string): NodeListRead {
  const proxies = isRecord(proxiesAnswer) && isRecord(proxiesAnswer.proxies) ? proxiesAnswer.proxies : {}
  const group = isRecord(proxies.VEYRA) ? proxies.VEYRA : isRecord(proxies.GLOBAL) ? proxies.GLOBAL : undefined
  const members = group && Array.isArray(group.all) ? group.all : []

  const described = new Map<string, JsonRecord>()
  const providerList = isRecord(providerAnswer) && Array.isArray(providerAnswer.proxies) ? providerAnswer.proxies : []
  for (const entry of providerList) {
    if (isRecord(entry) && typeof entry.name === 'string') described.set(entry.name, entry)
  }
  const controllerEntryOf = (name: string): JsonRecord | undefined => {
    const own = proxies[name]
    return isRecord(own) && Object.hasOwn(proxies, name) ? own : undefined
  }
  const typeOf = (name: string): string =>
    text(controllerEntryOf(name)?.type) || text(described.get(name)?.type) || 'unknown'
  // What the list leaves out is no node, so it is no current node either: a
  // group whose provider has no nodes names the placeholder as its member.
  const isNode = (name: string): boolean => {
    if (BUILT_IN_NAMES.has(name)) return false
    const type = typeOf(name)
    if (type === 'compatible') return false
    return !(name === PLACEHOLDER.name && type === PLACEHOLDER.type && !described.has(name))
  }

  const reportedNow = group ? text(group.now) : ''
  const now = reportedNow && isNode(reportedNow) ? reportedNow : ''
  const current = now || savedName

  const nodes: NodeEntry[] = []
  for (const member of members) {
    if (typeof member !== 'string' || !isNode(member)) continue
    const controllerEntry = controllerEntryOf(member)
    const providerEntry = described.get(member)
    const type = typeOf(member)
    const delay = deriveDelay(controllerEntry, providerEntry)
    const ownAlive = controllerEntry?.alive
    const alive = ownAlive !== undefined && ownAlive !== null ? ownAlive : providerEntry?.alive
    nodes.push({
      name: member,
      type,
      delay,
      alive: typeof alive === 'boolean' ? alive : delay === null || delay > 0,
      selected: member === current,
      testing: false,
    })
  }
  return { nodes, now }
}
