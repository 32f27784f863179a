import { describe, expect, it } from 'vitest'
import { buildCoreConfig, escapeYamlString } from './coreConfig'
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
        '    path: ./providers/abc-123.yaml',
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
