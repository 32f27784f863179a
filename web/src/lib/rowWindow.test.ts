import { describe, expect, it } from 'vitest'
import { rowAt, rowTops, rowWindow } from './rowWindow'

describe('rowTops', () => {
  it('sums the heights: each row starts where the one before it ends', () => {
    expect([...rowTops([63, 105, 63])]).toEqual([0, 63, 168, 231])
    expect([...rowTops([])]).toEqual([0])
  })
})

describe('rowAt', () => {
  const tops = rowTops([63, 105, 63])
  it.each([
    [-500, 0],
    [0, 0],
    [62.9, 0],
    [63, 1],
    [167, 1],
    [168, 2],
    [230, 2],
    [10_000, 2],
  ])('at %d: row %d', (y, row) => {
    expect(rowAt(tops, y)).toBe(row)
  })
  it('an empty list has no row past the first place', () => {
    expect(rowAt(rowTops([]), 100)).toBe(0)
  })
})

describe('rowWindow', () => {
  const even = rowTops(Array(1000).fill(50))
  it.each([
    // 0 + 300 + 200 = 500 lies in row 10.
    ['the top', 0, [0, 11]],
    // 2000 - 200 = 1800 lies in row 36; 2000 + 300 + 200 = 2500 in row 50.
    ['the middle', 2000, [36, 51]],
    // Row 37 would start an odd stripe: the window starts a row earlier.
    ['a view whose margin starts on an odd row', 2050, [36, 52]],
    ['the end', 50 * 1000 - 300, [990, 1000]],
    ['past the end, as a list that just shrank leaves the frame', 90_000, [998, 1000]],
  ])('%s', (_name, top, expected) => {
    expect(rowWindow(even, top, 300, 200)).toEqual(expected)
  })
  it('no rows: nothing to draw', () => {
    expect(rowWindow(rowTops([]), 0, 300, 200)).toEqual([0, 0])
  })
  it('20,000 rows of mixed heights: the window covers the view and its margins whole', () => {
    const heights = Array.from({ length: 20_000 }, (_, i) => (i % 7 === 0 ? 105 : 63))
    const tops = rowTops(heights)
    for (const top of [0, 123_456, tops[20_000]! - 520]) {
      const [first, end] = rowWindow(tops, top, 520, 480)
      expect(first % 2).toBe(0)
      expect(tops[first]).toBeLessThanOrEqual(Math.max(top - 480, 0))
      expect(tops[end]).toBeGreaterThanOrEqual(Math.min(top + 520 + 480, tops[20_000]!))
      expect(end - first).toBeLessThan(40)
    }
  })
})
