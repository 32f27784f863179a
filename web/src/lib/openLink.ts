// The page's one way of opening an outside address: the desktop's own handler
// first, a new browsing context of the web view when that refuses.
import { invoke } from './bridge'

/** Hands the address to the desktop's default handler; rejects when it refuses. */
export function openUrlWithSystem(url: string): Promise<unknown> {
  return invoke('plugin:opener|open_url', { url })
}

/** Opens an outside address, in a new browsing context when the desktop refuses. */
export async function openLink(url: string): Promise<void> {
  try {
    await openUrlWithSystem(url)
  } catch {
    window.open(url, '_blank', 'noopener,noreferrer')
  }
}
