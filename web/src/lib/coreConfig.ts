import type { AppSettings, Subscription } from '../types'

/** Escapes a text for a double-quoted YAML scalar: backslashes first, then quotes. */
export function escapeYamlString(text: string): string {
  return text.replace(/\\/g, '\\\\').replace(/"/g, '\\"')
}

// Characters a double-quoted YAML scalar may not carry as they stand: the C0
// and C1 controls and DEL (a raw line break would fold the value or, with the
// wrong indent, end it), the Unicode line and paragraph separators, which the
// core's reader takes as line breaks, the byte-order mark and the two
// non-characters U+FFFE and U+FFFF.
// eslint-disable-next-line no-control-regex
const UNPRINTABLE = /[\u0000-\u001f\u007f-\u009f\u2028\u2029\ufeff\ufffe\uffff]/g

const escapeUnprintable = (character: string) => `\\u${character.charCodeAt(0).toString(16).padStart(4, '0')}`

/**
 * A text as one double-quoted YAML scalar that holds it exactly and ends only
 * at its closing quote, whatever the text holds: quotes and backslashes as
 * escapeYamlString gives them, every unprintable character as an escape.
 */
export function yamlQuoted(text: string): string {
  return `"${escapeYamlString(text).replace(UNPRINTABLE, escapeUnprintable)}"`
}

/**
 * The core's whole config.yaml for one subscription. The provider `active`
 * and the group `VEYRA` are the names the controller requests rely on; the
 * mode line is always `rule`, whatever the saved mode says. The secret, the
 * address and the provider's file name come from the state file, so each is
 * written quoted: no value can end its line early and add lines of its own.
 */
export function buildCoreConfig(
  subscription: Subscription,
  settings: Pick<AppSettings, 'mixedPort' | 'controllerPort' | 'controllerSecret'>,
  checkUrl: string,
): string {
  const lines = [
    `mixed-port: ${settings.mixedPort}`,
    'allow-lan: false',
    'mode: rule',
    'log-level: info',
    `external-controller: 127.0.0.1:${settings.controllerPort}`,
    `secret: ${yamlQuoted(settings.controllerSecret)}`,
    'profile:',
    '  store-selected: true',
    '  store-fake-ip: false',
    'proxy-providers:',
    '  active:',
    '    type: http',
    `    url: ${yamlQuoted(subscription.url)}`,
    '    interval: 3600',
    `    path: ${yamlQuoted(`./providers/${subscription.id}.yaml`)}`,
    '    health-check:',
    '      enable: true',
    '      interval: 300',
    '      timeout: 5000',
    `      url: ${checkUrl}`,
    'proxy-groups:',
    '  - name: VEYRA',
    '    type: select',
    '    use:',
    '      - active',
    'rules:',
    '  - MATCH,VEYRA',
  ]
  return lines.join('\n') + '\n'
}
