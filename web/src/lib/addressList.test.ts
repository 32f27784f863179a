import { describe, expect, it } from 'vitest'
import {
  formatPrice,
  formatTraffic,
  isObject,
  isWebUrl,
  parseAddressList,
  priceAmountText,
  rankColorClass,
  shownText,
  shuffle,
  trafficAmountText,
  trimmedText,
} from './addressList'

const good = { title: 'Alpha', permalink: 'https://alpha.example/plan' }

describe('parseAddressList', () => {
  it.each([
    ['a bare list', [good]],
    ['a list under "items"', { items: [good] }],
  ])('reads %s', (_shape, answer) => {
    expect(parseAddressList(answer)).toEqual([
      { name: 'Alpha', summary: '', price: '', traffic: '', url: 'https://alpha.example/plan' },
    ])
  })

  it.each([
    ['a list under another key', { data: [good] }],
    ['"items" that is no list', { items: { 0: good } }],
    ['a text', 'Alpha'],
    ['null', null],
    ['a number', 7],
  ])('gives no entries for %s', (_shape, answer) => {
    expect(parseAddressList(answer)).toEqual([])
  })

  it.each([
    ['a blank title before a good name', { title: '   ', name: 'Beta', url: 'https://beta.example' }],
    ['a numeric title', { title: 42, url: 'https://beta.example' }],
    ['an object as title', { title: { text: 'Beta' }, url: 'https://beta.example' }],
    ['no name at all', { summary: 'x', url: 'https://beta.example' }],
    [
      'an ftp permalink before a good link',
      { title: 'Beta', permalink: 'ftp://beta.example/', link: 'https://beta.example' },
    ],
    ['a bare host as first address', { title: 'Beta', permalink: 'beta.example', link: 'https://beta.example' }],
    ['a javascript address', { title: 'Beta', url: 'javascript:alert(1)' }],
    ['no address', { title: 'Beta' }],
    ['an item that is no object', 'Beta https://beta.example'],
    ['null as item', null],
  ])('drops an item with %s', (_case, item) => {
    expect(parseAddressList([item, good]).map((entry) => entry.name)).toEqual(['Alpha'])
  })

  it('takes each field from its first key whose value is present and not empty', () => {
    const [entry] = parseAddressList([
      {
        title: '',
        name: '  Gamma  ',
        summary: null,
        description: ' 稳定 ',
        price: '￥12.5/月',
        txt: 0,
        size: '200gb',
        permalink: false,
        link: '',
        url: ' http://gamma.example/a ',
        website: 'https://other.example',
        extra: 'ignored',
      },
    ])
    expect(entry).toEqual({
      name: 'Gamma',
      summary: '稳定',
      price: '￥12.50/月',
      traffic: '200gb',
      url: 'http://gamma.example/a',
    })
  })

  it('keeps repeated entries and the order of the answer', () => {
    const other = { name: 'Delta', website: 'https://delta.example' }
    expect(parseAddressList([good, other, good]).map((entry) => entry.name)).toEqual(['Alpha', 'Delta', 'Alpha'])
  })

  it.each([
    ['￥12.5/月', '￥12.50/月', '￥12.50', true],
    ['12', '￥12.00/月', '￥12.00', true],
    ['¥9.9', '￥9.90/月', '￥9.90', true],
    ['面议', '￥面议/月', '￥面议', true],
    [12, '', '-', false],
    [undefined, '', '-', false],
  ])('price %j gives %j, shown as %j', (price, formatted, amount, unit) => {
    const [entry] = parseAddressList([{ ...good, price }])
    expect(entry?.price).toBe(formatted)
    expect(priceAmountText(entry?.price ?? '')).toBe(amount)
    expect(entry?.price !== '').toBe(unit)
  })

  it.each([
    ['100', '100GB', '100', true],
    ['200gb', '200gb', '200', true],
    ['不限', '不限GB', '不限', true],
    [100, '', '-', false],
    [undefined, '', '-', false],
  ])('traffic %j gives %j, shown as %j', (txt, formatted, amount, unit) => {
    const [entry] = parseAddressList([{ ...good, txt }])
    expect(entry?.traffic).toBe(formatted)
    expect(trafficAmountText(entry?.traffic ?? '')).toBe(amount)
    expect(entry?.traffic !== '').toBe(unit)
  })
})

describe('texts of an entry', () => {
  it.each([
    ['  ￥ 8 /月 ', '￥8.00/月'],
    ['8/月/月', '￥8/月/月'],
    ['￥￥8', '￥￥8/月'],
    ['￥', ''],
    ['/月', ''],
    ['', ''],
    [null, ''],
    ['1e3', '￥1000.00/月'],
  ])('formatPrice(%j) is %j', (value, expected) => {
    expect(formatPrice(value)).toBe(expected)
  })

  it.each([
    ['50GB', '50GB'],
    [' 50 Gb ', '50 Gb'],
    ['5 TB', '5 TBGB'],
    ['  ', ''],
    [false, ''],
  ])('formatTraffic(%j) is %j', (value, expected) => {
    expect(formatTraffic(value)).toBe(expected)
  })

  it.each([
    ['￥12.00/月', '￥12.00'],
    ['/月', '-'],
    ['', '-'],
  ])('priceAmountText(%j) is %j', (price, expected) => {
    expect(priceAmountText(price)).toBe(expected)
  })

  it.each([
    ['100GB', '100'],
    ['100gbGB', '100gb'],
    ['gb', '-'],
    ['', '-'],
  ])('trafficAmountText(%j) is %j', (traffic, expected) => {
    expect(trafficAmountText(traffic)).toBe(expected)
  })

  it.each([
    ['https://a.example', true],
    ['HTTP://a.example/x?y#z', true],
    ['ftp://a.example', false],
    ['mailto:a@example.com', false],
    ['a.example', false],
    ['//a.example', false],
    ['', false],
    ['http://', false],
  ])('isWebUrl(%j) is %s', (text, expected) => {
    expect(isWebUrl(text)).toBe(expected)
  })

  it.each([
    [{}, true],
    [[], true],
    [null, false],
    ['x', false],
    [0, false],
    [undefined, false],
  ])('isObject(%j) is %s', (value, expected) => {
    expect(isObject(value)).toBe(expected)
  })

  it.each([
    [' a b \n', 'a b'],
    [5, ''],
    [null, ''],
    [['x'], ''],
  ])('trimmedText(%j) is %j', (value, expected) => {
    expect(trimmedText(value)).toBe(expected)
  })

  it.each([
    [0, 'text-amber-600'],
    [1, 'text-sky-600'],
    [2, 'text-rose-600'],
    [3, 'text-neutral-500'],
    [999, 'text-neutral-500'],
  ])('rankColorClass(%i) is %s', (index, expected) => {
    expect(rankColorClass(index)).toBe(expected)
  })

  it('shownText cuts long texts with an ellipsis, but never inside a surrogate pair', () => {
    expect(shownText('abc', 3)).toBe('abc')
    expect(shownText('abcd', 3)).toBe('abc…')
    expect(shownText('ab😀d', 3)).toBe('ab…')
    expect(shownText('x'.repeat(5_000_000))).toBe(`${'x'.repeat(160)}…`)
    expect(shownText('x'.repeat(160))).toBe('x'.repeat(160))
  })
})

describe('shuffle', () => {
  it('draws j from the whole part of random × (i + 1), from the last position down', () => {
    // i = 3: j = 0; i = 2: j = 2; i = 1: j = 1.
    const draws = [0.1, 0.99, 0.5]
    expect(shuffle(['a', 'b', 'c', 'd'], () => draws.shift() ?? 0)).toEqual(['d', 'b', 'c', 'a'])
    expect(draws).toEqual([])
  })

  it('returns a new list with the same entries and leaves the given one alone', () => {
    const list = Object.freeze(Array.from({ length: 50 }, (_, i) => i))
    const shuffled = shuffle(list)
    expect(shuffled).not.toBe(list)
    expect([...shuffled].sort((a, b) => a - b)).toEqual(list)
    expect(list).toEqual(Array.from({ length: 50 }, (_, i) => i))
  })

  it('puts every entry first about equally often', () => {
    const firsts = [0, 0, 0, 0]
    for (let run = 0; run < 4000; run++) firsts[shuffle([0, 1, 2, 3])[0] as number]! += 1
    for (const count of firsts) expect(count).toBeGreaterThan(800)
  })

  it.each([[[]], [['only']]])('leaves %j as it is', (list) => {
    expect(shuffle(list)).toEqual(list)
  })
})
