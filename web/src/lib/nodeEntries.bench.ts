// One refresh of a long node list as the page does it: both controller answers
// (in the real core's shapes) mapped to entries, then filtered and sorted.
// The budget for 5,000 nodes is 50 ms. Run with `npm run bench` in web/.
import { bench, describe } from 'vitest'
import { filterAndSortNodes } from './nodeOrder'
import { readNodeList } from './nodeEntries'

const COUNT = 5000
const CHECK = 'https://www.gstatic.com/generate_204'
const types = ['Shadowsocks', 'Vmess', 'Trojan', 'Http', 'Socks5']

function entry(i: number) {
  const delay = i % 7 === 0 ? 0 : 20 + ((i * 37) % 900)
  return {
    name: `节点 ${String(i).padStart(4, '0')} 香港 HK`,
    type: types[i % types.length],
    alive: delay > 0,
    history: [{ time: '2026-01-01T00:00:00Z', delay: 0 }],
    extra: { [CHECK]: { alive: delay > 0, history: [{ time: '2026-01-01T00:00:05Z', delay }] } },
    udp: true,
  }
}

const entries = Array.from({ length: COUNT }, (_, i) => entry(i))
// The answers as the bridge hands them over (decoded JSON); mapping reads them only.
const proxiesAnswer = JSON.parse(
  JSON.stringify({
    proxies: {
      ...Object.fromEntries(entries.map((e) => [e.name, e])),
      VEYRA: { name: 'VEYRA', type: 'Selector', all: entries.map((e) => e.name), now: entries[10].name },
    },
  }),
)
const providerAnswer = JSON.parse(JSON.stringify({ name: 'active', type: 'Proxy', proxies: entries }))

// A figure of a mapping that lost nodes, or of a filter that matched none, is
// not the refresh it names: refuse to measure it.
const read = readNodeList(proxiesAnswer, providerAnswer, '')
if (read.nodes.length !== COUNT || filterAndSortNodes(read.nodes, 'hk').length !== COUNT)
  throw new Error(`the ${COUNT} nodes did not all map and match "hk"`)

describe(`refresh of ${COUNT} nodes`, () => {
  bench('map both answers, filter none, sort', () => {
    const read = readNodeList(proxiesAnswer, providerAnswer, '')
    filterAndSortNodes(read.nodes, '')
  })

  bench('map both answers, filter "hk", sort', () => {
    const read = readNodeList(proxiesAnswer, providerAnswer, '')
    filterAndSortNodes(read.nodes, 'hk')
  })
})
