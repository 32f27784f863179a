// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { FakeBridge } from '../testing/fakeBridge'

const bridge = vi.hoisted(() => ({ invoke: vi.fn() }))
vi.mock('./bridge', () => bridge)

const OPEN_URL = 'plugin:opener|open_url'

let fake: FakeBridge

beforeEach(() => {
  fake = new FakeBridge()
  fake.on(OPEN_URL, () => null)
  bridge.invoke.mockReset().mockImplementation(fake.invoke)
  vi.resetModules()
})

afterEach(() => {
  vi.restoreAllMocks()
})

describe('openLink', () => {
  it("uses the desktop's handler and opens no browsing context when it accepts", async () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null)
    const { openLink } = await import('./openLink')
    await openLink('https://a.test/x')
    expect(fake.callsOf(OPEN_URL)).toEqual([{ cmd: OPEN_URL, args: { url: 'https://a.test/x' } }])
    expect(open).not.toHaveBeenCalled()
  })

  it.each([['not allowed to open url ftp://a.test/'], ['Operation not supported']])(
    'falls back to a new browsing context when the handler refuses: %s',
    async (refusal) => {
      fake.fail(OPEN_URL, refusal)
      const open = vi.spyOn(window, 'open').mockReturnValue(null)
      const { openLink } = await import('./openLink')
      await expect(openLink('ftp://a.test/')).resolves.toBeUndefined()
      expect(open).toHaveBeenCalledExactlyOnceWith('ftp://a.test/', '_blank', 'noopener,noreferrer')
    },
  )
})
