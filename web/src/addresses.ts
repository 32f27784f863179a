// The provider directory of the addresses page: fetched by the web view
// itself (the page's one request of its own), at the first entry to the page
// and again on "刷新"; shown in a fresh random order at every load.
import { parseAddressList, shuffle } from './lib/addressList'
import { linkDirectoryUrl } from './lib/siteSettings'
import { addressList, addressesFailed, addressesLoaded, addressesLoading } from './state'

/** Fetches and lists the directory; never rejects. Without `force` it fetches only once. */
export async function loadAddresses(force = false): Promise<void> {
  if (addressesLoaded.value && !force) return
  addressesLoading.value = true
  addressesFailed.value = false
  try {
    const response = await fetch(`${linkDirectoryUrl}?t=${Date.now()}`, { method: 'GET', cache: 'no-store' })
    if (!response.ok) throw new Error(`status ${response.status}`)
    const answer: unknown = await response.json()
    addressList.value = shuffle(parseAddressList(answer))
    addressesLoaded.value = true
  } catch {
    // The page shows its own failure text; the cause is not shown anywhere.
    addressList.value = []
    addressesLoaded.value = true
    addressesFailed.value = true
  } finally {
    addressesLoading.value = false
  }
}
