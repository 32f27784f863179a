// Fails when the built page outgrows its budget: all scripts together and all
// stylesheets together, counted unpacked, as the program embeds them.
// Usage: node web/scripts/check-size.mjs [dist folder]
import { readdirSync, statSync } from 'node:fs'
import { join } from 'node:path'

// The script's limit is 100 KiB: the watch on the core and the node table's
// virtual list took it past the size the page first had, while the logo's
// SVG left the whole page about a third smaller than it was.
const BUDGET = { '.js': 102_400, '.css': 23_735 }

function files(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? files(join(folder, entry.name)) : [join(folder, entry.name)],
  )
}

const dist = process.argv[2] ?? new URL('../../dist', import.meta.url).pathname
const all = files(dist)
let failed = false
for (const [ext, limit] of Object.entries(BUDGET)) {
  const size = all.filter((file) => file.endsWith(ext)).reduce((sum, file) => sum + statSync(file).size, 0)
  const verdict = size === 0 ? 'MISSING' : size > limit ? 'OVER BUDGET' : 'ok'
  console.log(`page ${ext.slice(1)}: ${size} of ${limit} bytes: ${verdict}`)
  if (verdict !== 'ok') failed = true
}
process.exit(failed ? 1 : 0)
