// A large provider directory for the benchmarks: `count` entries with long
// texts, a few megabytes of JSON text.
export function largeDirectoryText(count: number): string {
  return JSON.stringify({
    items: Array.from({ length: count }, (_, i) => ({
      title: `平台 ${i}`,
      summary: '线路稳定，支持多种协议。'.repeat(40),
      price: `￥${(i % 50) + 0.5}/月`,
      txt: `${(i % 20) * 50}`,
      permalink: `https://platform-${i}.example/plans?ref=veyra`,
      content: 'x'.repeat(300),
    })),
  })
}
