// Reading the provider directory's answer into the entries the addresses page
// lists, and the texts and colours of a listed entry.
import type { AddressEntry } from '../types'

/** Every value of object type except null, lists included. */
export function isObject(value: unknown): value is object {
  return typeof value === 'object' && value !== null
}

/** A text trimmed at both ends; any other value gives the empty text. */
export function trimmedText(value: unknown): string {
  return typeof value === 'string' ? value.trim() : ''
}

/** An absolute http or https address, as the web view's URL parser reads it. */
export function isWebUrl(text: string): boolean {
  try {
    const { protocol } = new URL(text)
    return protocol === 'https:' || protocol === 'http:'
  } catch {
    return false
  }
}

/** "￥{amount}/月", the amount with two decimals when it is a number; "" for no price. */
export function formatPrice(value: unknown): string {
  const rest = trimmedText(value)
    .replace(/^[￥¥]/, '')
    .replace(/\/月$/, '')
  if (!rest) return ''
  // Number() is the platform's text-to-number conversion, blanks around allowed.
  const amount = Number(rest)
  return `￥${Number.isFinite(amount) ? amount.toFixed(2) : rest}/月`
}

/** The traffic ending in "GB" (any letter case); "" for none. */
export function formatTraffic(value: unknown): string {
  const text = trimmedText(value)
  if (!text) return ''
  return /gb$/i.test(text) ? text : `${text}GB`
}

/** The price without its one trailing "/月", or "-" when nothing is left. */
export function priceAmountText(price: string): string {
  return price.replace(/\/月$/, '') || '-'
}

/** The traffic without its one trailing "gb" (any letter case), or "-". */
export function trafficAmountText(traffic: string): string {
  return traffic.replace(/gb$/i, '') || '-'
}

const RANK_COLORS = ['text-amber-600', 'text-sky-600', 'text-rose-600']

/** The colour of the rank at a 0-based position in the shown list. */
export function rankColorClass(index: number): string {
  return RANK_COLORS[index] ?? 'text-neutral-500'
}

/**
 * The first of `keys` whose value is present and not empty, null, false or 0,
 * as trimmed text; a first such value that is no text counts as "".
 */
function firstText(item: Record<string, unknown>, keys: readonly string[]): string {
  for (const key of keys) {
    const value = item[key]
    if (value !== undefined && value !== null && value !== '' && value !== false && value !== 0) {
      return trimmedText(value)
    }
  }
  return ''
}

/** The directory's answer: a bare list or a list under "items"; other shapes give none. */
export function parseAddressList(answer: unknown): AddressEntry[] {
  const items = Array.isArray(answer)
    ? answer
    : isObject(answer) && Array.isArray((answer as { items?: unknown }).items)
      ? (answer as { items: unknown[] }).items
      : []
  const entries: AddressEntry[] = []
  for (const item of items) {
    if (!isObject(item)) continue
    const fields = item as Record<string, unknown>
    const name = firstText(fields, ['title', 'name'])
    const url = firstText(fields, ['permalink', 'link', 'url', 'website'])
    if (!name || !isWebUrl(url)) continue
    entries.push({
      name,
      summary: firstText(fields, ['summary', 'description']),
      price: formatPrice(firstText(fields, ['price'])),
      traffic: formatTraffic(firstText(fields, ['txt', 'size'])),
      url,
    })
  }
  return entries
}

/** A new list with the same entries in random order (Fisher–Yates on a copy). */
export function shuffle<T>(list: readonly T[], random: () => number = Math.random): T[] {
  const copy = list.slice()
  for (let i = copy.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1))
    const held = copy[i] as T
    copy[i] = copy[j] as T
    copy[j] = held
  }
  return copy
}

/**
 * At most `limit` characters of a text, for cells that show one line: a
 * directory entry may carry megabytes, of which a line shows a few dozen. A
 * text that was shortened ends in "…", so that it reads as cut.
 */
export function shownText(text: string, limit = 160): string {
  if (text.length <= limit) return text
  const code = text.charCodeAt(limit - 1)
  // Never end on the first half of a surrogate pair.
  return `${text.slice(0, code >= 0xd800 && code <= 0xdbff ? limit - 1 : limit)}…`
}
