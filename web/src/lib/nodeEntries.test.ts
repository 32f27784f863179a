import { describe, expect, it } from 'vitest'
import { deriveDelay, lastHistoryDelay, normalizeDelay, readNodeList, type JsonRecord } from './nodeEntries'

describe('normalizeDelay', () => {
  it.each<[unknown, number | null]>([
    [85, 85],
    ['85', 85],
    [' 85 ', 85],
    ['abc', null],
    ['', null],
    [0, null],
    [-5, null],
    [65535, null],
    [65534.4, 65534],
    [0.4, 0],
    [0.5, 1],
    [120.5, 121],
    [Number.NaN, null],
    [Number.POSITIVE_INFINITY, null],
    [null, null],
    [undefined, null],
    [true, null],
    [{ delay: 5 }, null],
  ])('%j gives %j', (value, expected) => {
    expect(normalizeDelay(value)).toBe(expected)
  })
})

describe('lastHistoryDelay', () => {
  it.each<[string, unknown, number | null]>([
    ['a recorded 0 after a valid delay is passed over', [{ delay: 120 }, { delay: 0 }], 120],
    ['the last valid one counts', [{ delay: 50 }, { delay: 70 }], 70],
    ['texts count', [{ delay: '90' }], 90],
    ['only failures', [{ delay: 0 }, { delay: 0 }], null],
    ['records without a delay and holes', [{ delay: 40 }, null, {}, 7], 40],
    ['empty', [], null],
    ['not a list', { delay: 10 }, null],
    ['missing', undefined, null],
  ])('%s', (_name, history, expected) => {
    expect(lastHistoryDelay(history)).toBe(expected)
  })
})

const checkUrl = 'http://127.0.0.1:18204/generate_204'

describe('deriveDelay', () => {
  it.each<[string, JsonRecord | undefined, JsonRecord | undefined, number | null]>([
    ["the entry's own delay first", { delay: 30, history: [{ delay: 40 }] }, undefined, 30],
    ['then its history', { delay: 0, history: [{ delay: 40 }] }, { delay: 10 }, 40],
    // What the real core reports: no delay key; after its start-up check a 0
    // in the history, the page's test under the test address in extra.
    [
      'then extra, keyed by test address',
      { history: [{ delay: 0 }], extra: { [checkUrl]: { alive: true, history: [{ delay: 0 }, { delay: 88 }] } } },
      undefined,
      88,
    ],
    ['an extra value may be the history itself', { extra: { a: [{ delay: 12 }] } }, undefined, 12],
    [
      'extra values in key order, the first with a delay wins',
      {
        extra: {
          'http://a/': { history: [{ delay: 0 }] },
          'http://b/': { history: [{ delay: 61 }] },
          'http://c/': { history: [{ delay: 5 }] },
        },
      },
      undefined,
      61,
    ],
    ['an extra value that is neither list nor record gives nothing', { extra: { a: 7, b: 'x' } }, { delay: 9 }, 9],
    ['the controller entry before the provider entry', { history: [{ delay: 100 }] }, { delay: 20 }, 100],
    [
      'the provider entry when the controller entry has none',
      { history: [{ delay: 0 }] },
      { history: [{ delay: 33 }] },
      33,
    ],
    ['the provider entry alone', undefined, { extra: { u: { history: [{ delay: 44 }] } } }, 44],
    ['neither entry', undefined, undefined, null],
  ])('%s', (_name, controllerEntry, providerEntry, expected) => {
    expect(deriveDelay(controllerEntry, providerEntry)).toBe(expected)
  })
})

// The entries of the real core's /proxies answer beside the group and the nodes.
const coreOutlets = {
  COMPATIBLE: { name: 'COMPATIBLE', type: 'Compatible', alive: true, history: [], extra: {} },
  PASS: { name: 'PASS', type: 'Pass', alive: true, history: [], extra: {} },
  'REJECT-DROP': { name: 'REJECT-DROP', type: 'RejectDrop', alive: true, history: [], extra: {} },
  DIRECT: { name: 'DIRECT', type: 'Direct', alive: true, history: [], extra: {} },
  REJECT: { name: 'REJECT', type: 'Reject', alive: true, history: [], extra: {} },
}

function group(all: unknown, now = '') {
  return { name: 'VEYRA', type: 'Selector', all, now, alive: true, history: [], extra: {} }
}

describe('readNodeList', () => {
  it("reads the real core's shapes: adapter type names, delays only in history and extra", () => {
    const read = readNodeList(
      {
        proxies: {
          ...coreOutlets,
          GLOBAL: {
            type: 'Selector',
            all: ['DIRECT', 'REJECT', 'COMPATIBLE', 'PASS', 'REJECT-DROP', 'VEYRA'],
            now: 'DIRECT',
          },
          VEYRA: group(['fast', 'socks', 'dead'], 'socks'),
          fast: {
            name: 'fast',
            type: 'Http',
            alive: true,
            history: [{ delay: 0 }],
            extra: { [checkUrl]: { alive: true, history: [{ delay: 42 }] } },
          },
          socks: { name: 'socks', type: 'Socks5', alive: true, history: [{ delay: 0 }, { delay: 75 }], extra: {} },
          dead: {
            name: 'dead',
            type: 'Http',
            alive: false,
            history: [{ delay: 0 }],
            extra: { [checkUrl]: { alive: false, history: [{ delay: 0 }] } },
          },
        },
      },
      {
        name: 'active',
        proxies: [
          { name: 'fast', type: 'Http' },
          { name: 'socks', type: 'Socks5' },
          { name: 'dead', type: 'Http' },
        ],
      },
      '',
    )
    expect(read).toEqual({
      now: 'socks',
      nodes: [
        { name: 'fast', type: 'Http', delay: 42, alive: true, selected: false, testing: false },
        { name: 'socks', type: 'Socks5', delay: 75, alive: true, selected: true, testing: false },
        { name: 'dead', type: 'Http', delay: null, alive: false, selected: false, testing: false },
      ],
    })
  })

  it.each<[string, JsonRecord, string[]]>([
    ['the VEYRA group first', { VEYRA: group(['a']), GLOBAL: group(['b']), a: {}, b: {} }, ['a']],
    ['GLOBAL when there is no VEYRA group', { GLOBAL: group(['b', 'c']) }, ['b', 'c']],
    ['no group gives no nodes', { a: { type: 'Http' } }, []],
    ['a group whose all is no list gives no nodes', { VEYRA: group('a') }, []],
    [
      "the core's outlets are left out",
      { ...coreOutlets, VEYRA: group(['DIRECT', 'a', 'REJECT', 'REJECT-DROP']) },
      ['a'],
    ],
    // An empty or unreachable subscription: the core's placeholder is the only member.
    [
      'the placeholder of an empty provider is left out',
      { ...coreOutlets, VEYRA: group(['COMPATIBLE'], 'COMPATIBLE') },
      [],
    ],
    [
      'type "compatible" is left out, "Compatible" under another name stays',
      { VEYRA: group(['x', 'y']), x: { type: 'compatible' }, y: { type: 'Compatible' } },
      ['y'],
    ],
    ['members that are no names are skipped', { VEYRA: group([1, null, 'a']) }, ['a']],
  ])('%s', (_name, proxies, names) => {
    expect(readNodeList({ proxies }, { proxies: [] }, '').nodes.map((node) => node.name)).toEqual(names)
  })

  it('a member that neither answer describes: unknown type, no delay, alive', () => {
    expect(readNodeList({ proxies: { VEYRA: group(['ghost']) } }, {}, '').nodes).toEqual([
      { name: 'ghost', type: 'unknown', delay: null, alive: true, selected: false, testing: false },
    ])
  })

  it.each<[string, JsonRecord | undefined, JsonRecord | undefined, boolean, number | null]>([
    ["the controller's alive first", { alive: false, history: [{ delay: 50 }] }, { alive: true }, false, 50],
    ["a null alive falls to the provider's", { alive: null }, { alive: false }, false, null],
    ['no boolean: alive without a delay', { alive: 'yes' }, undefined, true, null],
    ['no boolean: alive with a delay above 0', { history: [{ delay: 20 }] }, undefined, true, 20],
    ['no boolean: a delay of 0 (from 0.4) is not alive', { history: [{ delay: 0.4 }] }, undefined, false, 0],
    [
      'a history of 120 then 0 gives 120, alive from the entry',
      { alive: false, history: [{ delay: 120 }, { delay: 0 }] },
      undefined,
      false,
      120,
    ],
    [
      'type from the provider when the controller has none',
      { type: '' },
      { type: 'Shadowsocks', alive: true },
      true,
      null,
    ],
  ])('%s', (_name, controllerEntry, providerEntry, alive, delay) => {
    const proxies: JsonRecord = { VEYRA: group(['n']) }
    if (controllerEntry) proxies.n = controllerEntry
    const read = readNodeList({ proxies }, { proxies: providerEntry ? [{ name: 'n', ...providerEntry }] : [] }, '')
    expect(read.nodes[0]).toMatchObject({ alive, delay })
  })

  it('of two provider entries with one name the later one counts', () => {
    const read = readNodeList(
      { proxies: { VEYRA: group(['n']) } },
      {
        proxies: [
          { name: 'n', type: 'Http' },
          { name: 'n', type: 'Vmess' },
        ],
      },
      '',
    )
    expect(read.nodes[0].type).toBe('Vmess')
  })

  it.each([
    ["the group's now", 'b', 'a', 'b'],
    ['the saved name when now is empty', '', 'a', 'a'],
  ])('the selected entry is %s', (_name, now, saved, selected) => {
    const read = readNodeList({ proxies: { VEYRA: group(['a', 'b'], now) } }, {}, saved)
    expect(read.nodes.filter((node) => node.selected).map((node) => node.name)).toEqual([selected])
    expect(read.now).toBe(now)
  })
})
