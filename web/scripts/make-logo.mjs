// Draws the Veyra logo (a white V on a rounded teal square) and writes it as
// PNG files: src/assets/logo.png (512 px, shown by the page) and
// public/logo.png (128 px). Run with `node scripts/make-logo.mjs` from web/;
// the outputs are committed, so the build does not run this.
import { deflateSync } from 'node:zlib'
import { mkdirSync, writeFileSync } from 'node:fs'
import { dirname } from 'node:path'

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  return c >>> 0
})

function crc32(bytes) {
  let c = 0xffffffff
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length)
  out.writeUInt32BE(data.length, 0)
  out.write(type, 4, 'ascii')
  data.copy(out, 8)
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length)
  return out
}

function encodePng(size, rgba) {
  const header = Buffer.alloc(13)
  header.writeUInt32BE(size, 0)
  header.writeUInt32BE(size, 4)
  header[8] = 8 // bit depth
  header[9] = 6 // RGBA
  const raw = Buffer.alloc(size * (size * 4 + 1))
  for (let y = 0; y < size; y++) {
    raw[y * (size * 4 + 1)] = 0 // no filter
    rgba.copy(raw, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4)
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ])
}

// Signed distances in a 512-unit square; negative is inside.
function roundedSquare(x, y) {
  const half = 256, radius = 112
  const qx = Math.abs(x - half) - (half - radius)
  const qy = Math.abs(y - half) - (half - radius)
  return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - radius
}

function segment(x, y, ax, ay, bx, by) {
  const dx = bx - ax, dy = by - ay
  const t = Math.max(0, Math.min(1, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
  return Math.hypot(x - ax - t * dx, y - ay - t * dy)
}

function letterV(x, y) {
  const stroke = 30
  return Math.min(segment(x, y, 150, 150, 256, 366), segment(x, y, 362, 150, 256, 366)) - stroke
}

function coverage(distance, unit) {
  return Math.max(0, Math.min(1, 0.5 - distance / unit))
}

function draw(size) {
  const rgba = Buffer.alloc(size * size * 4)
  const unit = 512 / size
  const teal = [15, 118, 110]
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      const x = (px + 0.5) * unit, y = (py + 0.5) * unit
      const shape = coverage(roundedSquare(x, y), unit)
      const mark = coverage(letterV(x, y), unit)
      const i = (py * size + px) * 4
      for (let c = 0; c < 3; c++) rgba[i + c] = Math.round(teal[c] + (255 - teal[c]) * mark)
      rgba[i + 3] = Math.round(255 * shape)
    }
  }
  return encodePng(size, rgba)
}

for (const [path, size] of [['src/assets/logo.png', 512], ['public/logo.png', 128]]) {
  mkdirSync(dirname(path), { recursive: true })
  writeFileSync(path, draw(size))
}
