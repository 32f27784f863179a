// Which rows of a long list to draw: those in the scrolled view and a margin
// around it, placed by each row's height (measured once drawn, else the
// height the rows measured so far have).

/** The top of each row from the list's own top, then the whole list's height. */
export function rowTops(heights: readonly number[]): Float64Array {
  const tops = new Float64Array(heights.length + 1)
  for (let i = 0; i < heights.length; i += 1) tops[i + 1] = tops[i]! + heights[i]!
  return tops
}

/** The row that lies at height `y` of the list: the first above it, the last below it. */
export function rowAt(tops: Float64Array, y: number): number {
  let low = 0
  let high = tops.length - 2
  while (low < high) {
    const middle = (low + high + 1) >> 1
    if (tops[middle]! <= y) low = middle
    else high = middle - 1
  }
  return low
}

/**
 * The rows [first, end) to draw for a view of `height` from `top`, with
 * `margin` more on either side. The first is always even, so a row keeps the
 * stripe its place in the whole list gives it.
 */
export function rowWindow(tops: Float64Array, top: number, height: number, margin: number): [number, number] {
  const count = tops.length - 1
  if (count <= 0) return [0, 0]
  return [rowAt(tops, top - margin) & ~1, Math.min(count, rowAt(tops, top + height + margin) + 1)]
}
