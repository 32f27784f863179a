import { describe, expect, it } from 'vitest'
import { buildCoreConfig, escapeYamlString, yamlQuoted } from './coreConfig'
import { connectivityCheckUrl } from './siteSettings'
import cases from '../../../backend/tests/lib/fixtures/core_config_cases.json'
import { subscription } from '../testing/fakeBridge'

const settings = { mixedPort: 7890, controllerPort: 9090, controllerSecret: '3f2a-secret' }
const checkUrl = 'https://check.example/generate_204'

describe('buildCoreConfig', () => {
  it('writes the whole configuration, LF-terminated, with the values in place', () => {
    const text = buildCoreConfig(
      subscription({ id: 'abc-123', url: 'https://sub.example/a?token=1' }),
      settings,
      checkUrl,
    )
    expect(text).toBe(
      [
        'mixed-port: 7890',
        'allow-lan: false',
        'mode: rule',
        'log-level: info',
        'external-controller: 127.0.0.1:9090',
        'secret: "3f2a-secret"',
        'profile:',
        '  store-selected: true',
        '  store-fake-ip: false',
        'proxy-providers:',
        '  active:',
        '    type: http',
        '    url: "https://sub.example/a?token=1"',
        '    interval: 3600',
        '    path: "./providers/abc-123.yaml"',
        '    health-check:',
        '      enable: true',
        '      interval: 300',
        '      timeout: 5000',
        '      url: https://check.example/generate_204',
        'proxy-groups:',
        '  - name: VEYRA',
        '    type: select',
        '    use:',
        '      - active',
        'rules:',
        '  - MATCH,VEYRA',
        '',
      ].join('\n'),
    )
    expect(text.split('\n')).toHaveLength(28)
    expect(text).not.toContain('\r')
    expect(text.endsWith('  - MATCH,VEYRA\n')).toBe(true)
  })

  it('puts moved ports into both port lines and keeps an empty secret as two quotes', () => {
    const lines = buildCoreConfig(
      subscription(),
      { mixedPort: 7893, controllerPort: 9101, controllerSecret: '' },
      checkUrl,
    ).split('\n')
    expect(lines[0]).toBe('mixed-port: 7893')
    expect(lines[4]).toBe('external-controller: 127.0.0.1:9101')
    expect(lines[5]).toBe('secret: ""')
  })

  it('always writes mode rule, whatever mode the settings hold', () => {
    const text = buildCoreConfig(subscription(), { ...settings, mode: 'direct' } as typeof settings, checkUrl)
    expect(text.split('\n')[2]).toBe('mode: rule')
  })

  it('escapes the subscription address on its line', () => {
    const line = buildCoreConfig(subscription({ url: 'https://a.example/"x"' }), settings, checkUrl).split('\n')[12]
    expect(line).toBe('    url: "https://a.example/\\"x\\""')
  })
})

/** Reads one double-quoted scalar back, as the core's reader does for the escapes the writer uses. */
function readQuoted(scalar: string): string {
  expect(scalar.startsWith('"') && scalar.endsWith('"')).toBe(true)
  const inner = scalar.slice(1, -1)
  expect(inner.replace(/\\./g, '')).not.toMatch(/["\\]/)
  return inner.replace(/\\(u[0-9a-f]{4}|.)/g, (_match, escape: string) =>
    escape.length > 1 ? String.fromCharCode(parseInt(escape.slice(1), 16)) : escape,
  )
}

describe('the configuration for hostile values', () => {
  const plain = buildCoreConfig(subscription(), settings, connectivityCheckUrl).split('\n')
  const keyOf = (line: string) => line.slice(0, line.indexOf(':') + 1)

  // The same table, with the text for each, is what the backend's test has
  // the real core check; a change to the writer shows here first.
  it.each(cases.map((entry) => [entry.name, entry] as const))('%s', (_name, entry) => {
    const text = buildCoreConfig(
      subscription({ id: entry.id, url: entry.url }),
      { mixedPort: 7890, controllerPort: 9090, controllerSecret: entry.secret },
      connectivityCheckUrl,
    )
    expect(text).toBe(entry.config)
    const lines = text.split('\n')
    expect(lines).toHaveLength(28)
    expect(lines.map(keyOf)).toEqual(plain.map(keyOf))
    expect(readQuoted(lines[5].slice('secret: '.length))).toBe(entry.secret)
    expect(readQuoted(lines[12].slice('    url: '.length))).toBe(entry.url)
    expect(readQuoted(lines[14].slice('    path: '.length))).toBe(`./providers/${entry.id}.yaml`)
  })
})

describe('yamlQuoted', () => {
  it.each([
    ['plain', 'abc', '"abc"'],
    ['empty', '', '""'],
    ['quotes and backslashes as escapeYamlString gives them', 'a\\"b', '"a\\\\\\"b"'],
    ['line breaks and a tab', 'a\r\nb\tc', '"a\\u000d\\u000ab\\u0009c"'],
    ['other controls, DEL and C1', '\u0000\u001b\u007f\u0085', '"\\u0000\\u001b\\u007f\\u0085"'],
    ['the separators, BOM and non-characters', '\u2028\u2029\ufeff\uffff', '"\\u2028\\u2029\\ufeff\\uffff"'],
    ['printable text untouched', "中文 🔑 'x' #: {}", '"中文 🔑 \'x\' #: {}"'],
  ])('%s', (_name, text, quoted) => {
    expect(yamlQuoted(text)).toBe(quoted)
  })
})

describe('escapeYamlString', () => {
  it.each([
    ['plain', 'https://a.example/s?x=1&y=2', 'https://a.example/s?x=1&y=2'],
    ['a quote', 'a"b', 'a\\"b'],
    ['a backslash', 'a\\b', 'a\\\\b'],
    ['a backslash before a quote', 'a\\"b', 'a\\\\\\"b'],
    ['other characters untouched', "中文 'single' \t#:", "中文 'single' \t#:"],
    ['empty', '', ''],
  ])('%s', (_name, input, expected) => {
    expect(escapeYamlString(input)).toBe(expected)
  })
})
