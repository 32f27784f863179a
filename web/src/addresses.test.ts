// @vitest-environment jsdom
// The addresses page in the page frame: the directory's fetch, its failures,
// the ranked list and the links, over a stand-in bridge and fetch.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { FakeBridge } from './testing/fakeBridge'

const bridge = vi.hoisted(() => ({ invoke: vi.fn() }))
vi.mock('./lib/bridge', () => bridge)

const OPEN_URL = 'plugin:opener|open_url'

type Answer = () => Promise<Response>

let fake: FakeBridge
let wrapper: VueWrapper
let answers: Answer[]
let fetchMock: ReturnType<typeof vi.fn>
let directory: string

function json(body: unknown, status = 200): Answer {
  return async () => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } })
}

function entry(name: string, extra: Record<string, unknown> = {}) {
  return { title: name, permalink: `https://${name.toLowerCase()}.example/`, ...extra }
}

async function mountApp(): Promise<void> {
  const { default: App } = await import('./App.vue')
  directory = (await import('./lib/siteSettings')).linkDirectoryUrl
  wrapper = mount(App)
  await flushPromises()
}

async function go(page: string): Promise<void> {
  await wrapper.get(`[data-page="${page}"]`).trigger('click')
  await flushPromises()
}

const rows = () => wrapper.findAll('.address-platform-row')
const refresh = () => wrapper.get('[data-test="refresh-addresses"]')
const emptyText = () => wrapper.get('main .empty-state').text()

// The first import transforms the whole page; later ones only evaluate it.
beforeAll(async () => {
  await import('./App.vue')
}, 60_000)

beforeEach(() => {
  fake = new FakeBridge()
  fake.on(OPEN_URL, () => null)
  bridge.invoke.mockReset().mockImplementation(fake.invoke)
  answers = []
  fetchMock = vi.fn(() => {
    const next = answers.shift()
    return next ? next() : Promise.reject(new TypeError('Load failed'))
  })
  vi.stubGlobal('fetch', fetchMock)
  // 0.999 makes every draw keep its place: the answer's order is shown.
  vi.spyOn(Math, 'random').mockReturnValue(0.999)
  vi.resetModules()
})

afterEach(() => {
  wrapper?.unmount()
  vi.unstubAllGlobals()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('loading the directory', () => {
  it('fetches once on entry, with the time against caches and nothing else of its own', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_123)
    answers.push(json([entry('Alpha')]))
    await mountApp()
    expect(fetchMock).not.toHaveBeenCalled()
    await go('addresses')
    expect(fetchMock).toHaveBeenCalledExactlyOnceWith(`${directory}?t=1700000000123`, {
      method: 'GET',
      cache: 'no-store',
    })
    expect(new URL(directory).pathname).toBe('/wp-json/link/v1/jumps')
    await go('start')
    await go('addresses')
    expect(fetchMock).toHaveBeenCalledTimes(1)
    expect(rows()).toHaveLength(1)
  })

  it.each([
    ['a network failure', () => Promise.reject(new TypeError('Load failed'))],
    ['status 404', json([entry('Alpha')], 404)],
    ['status 500', json([entry('Alpha')], 500)],
    ['a body that is no JSON', async () => new Response('<html>maintenance</html>', { status: 200 })],
    ['an empty body', async () => new Response('', { status: 200 })],
  ] as [string, Answer][])(
    '%s shows the failure text, and again on re-entry without a new request',
    async (_case, failure) => {
      answers.push(failure)
      await mountApp()
      await go('addresses')
      expect(emptyText()).toBe('暂未获取到推荐地址列表，请稍后再看。')
      await go('start')
      await go('addresses')
      expect(emptyText()).toBe('暂未获取到推荐地址列表，请稍后再看。')
      expect(fetchMock).toHaveBeenCalledTimes(1)
      expect(wrapper.find('[data-test="error"]').exists()).toBe(false)

      answers.push(json({ items: [entry('Alpha'), entry('Beta')] }))
      await refresh().trigger('click')
      await flushPromises()
      expect(fetchMock).toHaveBeenCalledTimes(2)
      expect(rows().map((row) => row.find('.address-name').text())).toEqual(['Alpha', 'Beta'])
    },
  )

  it.each([
    ['a list under another key', { data: [entry('Alpha')] }],
    ['a text', 'Alpha'],
    ['null', null],
    ['items that are all dropped', [{ title: ' ', name: 'Alpha', url: 'https://a.example' }, { title: 'B' }]],
  ])('%s is no failure: nothing is listed', async (_case, body) => {
    answers.push(json(body))
    await mountApp()
    await go('addresses')
    expect(emptyText()).toBe('暂未收录推荐地址平台。')
  })

  it('shows the loading box while a fetch runs, with "刷新" disabled and turning', async () => {
    let release: (response: Response) => void = () => {}
    answers.push(json([entry('Alpha')]))
    await mountApp()
    await go('addresses')
    expect(rows()).toHaveLength(1)

    answers.push(() => new Promise<Response>((resolve) => (release = resolve)))
    await refresh().trigger('click')
    // A forced reload hides the former list meanwhile.
    expect(rows()).toHaveLength(0)
    expect(emptyText()).toBe('正在获取地址列表...')
    expect(refresh().attributes('disabled')).toBeDefined()
    expect(refresh().get('svg').classes()).toContain('animate-spin')
    await refresh().trigger('click')
    expect(fetchMock).toHaveBeenCalledTimes(2)

    release(new Response(JSON.stringify([entry('Beta'), entry('Gamma')]), { status: 200 }))
    await flushPromises()
    expect(refresh().attributes('disabled')).toBeUndefined()
    expect(refresh().get('svg').classes()).not.toContain('animate-spin')
    expect(rows()).toHaveLength(2)
  })

  it('shuffles at every load, forced or not', async () => {
    const names = ['A', 'B', 'C', 'D'].map((name) => entry(name))
    answers.push(json(names), json(names))
    await mountApp()
    await go('addresses')
    const shown = () => rows().map((row) => row.find('.address-name').text())
    expect(shown()).toEqual(['A', 'B', 'C', 'D'])
    vi.mocked(Math.random).mockReturnValue(0)
    await refresh().trigger('click')
    await flushPromises()
    // Each draw j = 0 rotates the list one place per step, from the last position down.
    expect(shown()).toEqual(['B', 'C', 'D', 'A'])
  })
})

describe('the list', () => {
  it('shows the cells of an entry as text', async () => {
    answers.push(
      json([
        entry('<img src=x onerror="alert(1)">', {
          permalink: 'https://markup.example/',
          summary: '<b>快</b>',
          price: '￥12.5/月',
          txt: '200gb',
        }),
        entry('Plain'),
      ]),
    )
    await mountApp()
    await go('addresses')
    const [first, second] = rows()
    const cells = (row: typeof first) => row!.element.children
    expect([...cells(first)].map((cell) => cell.textContent?.replace(/\s+/g, ''))).toEqual([
      '1',
      '<imgsrc=xonerror="alert(1)"><b>快</b>',
      '￥12.50/月',
      '200GB',
      '查看',
    ])
    expect(first!.find('img').exists()).toBe(false)
    expect(first!.find('b').exists()).toBe(false)
    expect([...cells(second)].map((cell) => cell.textContent?.replace(/\s+/g, ''))).toEqual([
      '2',
      'Plain暂无介绍',
      '-',
      '-',
      '查看',
    ])
    expect(second!.findAll('small')).toHaveLength(0)
    expect(first!.findAll('small').map((small) => small.text())).toEqual(['/月', 'GB'])
  })

  it.each([
    [4, ['text-amber-600', 'text-sky-600', 'text-rose-600', 'text-neutral-500']],
    [5, ['text-amber-600', 'text-sky-600', 'text-rose-600', 'text-neutral-500', 'text-neutral-500']],
    [1, ['text-amber-600']],
  ])('colours the ranks of %i entries', async (count, colours) => {
    answers.push(json(Array.from({ length: count }, (_, i) => entry(`P${i}`))))
    await mountApp()
    await go('addresses')
    const ranks = rows().map((row) => row.element.children[0]!)
    expect(ranks.map((rank) => rank.textContent)).toEqual(colours.map((_, i) => String(i + 1)))
    expect(ranks.map((rank) => [...rank.classList].find((name) => /^text-\w+-\d+$/.test(name)))).toEqual(colours)
  })

  it('"查看" hands the entry\'s address to the desktop, and falls back when it refuses', async () => {
    answers.push(json([entry('Alpha'), entry('Beta')]))
    const open = vi.spyOn(window, 'open').mockReturnValue(null)
    await mountApp()
    await go('addresses')
    await rows()[1]!.get('button').trigger('click')
    await flushPromises()
    expect(fake.callsOf(OPEN_URL).map((call) => call.args)).toEqual([{ url: 'https://beta.example/' }])
    expect(open).not.toHaveBeenCalled()

    fake.fail(OPEN_URL, 'not allowed')
    await rows()[0]!.get('button').trigger('click')
    await flushPromises()
    expect(open).toHaveBeenCalledExactlyOnceWith('https://alpha.example/', '_blank', 'noopener,noreferrer')
  })

  it('draws a long directory as far as the user scrolls', async () => {
    // The web view's observer, driven by the test: `reach` brings the end of the list in view.
    const observed = new Set<Element>()
    let notify: (entries: Partial<IntersectionObserverEntry>[]) => void = () => {}
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(callback: (entries: Partial<IntersectionObserverEntry>[]) => void) {
          notify = callback
        }
        observe(element: Element) {
          observed.add(element)
        }
        unobserve(element: Element) {
          observed.delete(element)
        }
        disconnect() {
          observed.clear()
        }
      },
    )
    const reach = async (isIntersecting = true) => {
      notify([...observed].map((target) => ({ target, isIntersecting })))
      await flushPromises()
    }
    answers.push(json(Array.from({ length: 250 }, (_, i) => entry(`P${i}`))))
    await mountApp()
    await go('addresses')
    expect(rows()).toHaveLength(100)
    expect(observed.size).toBe(1)
    await reach(false)
    expect(rows()).toHaveLength(100)
    await reach()
    expect(rows()).toHaveLength(200)
    // The end is looked at again after each step, so a tall window fills up.
    expect(observed.size).toBe(1)
    await reach()
    expect(rows()).toHaveLength(250)
    expect(rows()[249]!.element.children[0]!.textContent).toBe('250')
    expect(observed.size).toBe(0)

    // A new load starts again from the first rows.
    answers.push(json(Array.from({ length: 150 }, (_, i) => entry(`Q${i}`))))
    await refresh().trigger('click')
    await flushPromises()
    expect(rows()).toHaveLength(100)
    expect(observed.size).toBe(1)
  })

  it('shows every entry where the web view cannot tell what is in view', async () => {
    vi.stubGlobal('IntersectionObserver', undefined)
    answers.push(json(Array.from({ length: 130 }, (_, i) => entry(`P${i}`))))
    await mountApp()
    await go('addresses')
    expect(rows()).toHaveLength(130)
  })
})
