// @vitest-environment jsdom
// Drawing a large provider directory (in jsdom, which is many times slower
// than the web view at building a document; the web view's own numbers come
// from backend/tests/window/addresses_page_bench.cpp). Run with
// `npx vitest bench --run` in web/.
import { flushPromises, mount } from '@vue/test-utils'
import { bench, describe, vi } from 'vitest'
import { parseAddressList, shuffle } from './lib/addressList'
import AddressesPage from './pages/AddressesPage.vue'
import { addressList } from './state'
import { largeDirectoryText } from './testing/largeDirectory'

vi.mock('./lib/bridge', () => ({ invoke: vi.fn() }))
// The end of the list is never in view here.
vi.stubGlobal(
  'IntersectionObserver',
  class {
    observe() {}
    unobserve() {}
    disconnect() {}
  },
)

const ENTRIES = 5_000
const entries = parseAddressList(JSON.parse(largeDirectoryText(ENTRIES)))
if (entries.length !== ENTRIES) throw new Error(`the ${ENTRIES} entries did not all read`)

describe(`drawing a directory of ${ENTRIES} entries`, () => {
  bench('the rows first in view', async () => {
    addressList.value = shuffle(entries)
    const page = mount(AddressesPage)
    await flushPromises()
    page.unmount()
  })
})
