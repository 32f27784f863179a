import type { AppSettings, Subscription } from '../types'

/** Escapes a text for a double-quoted YAML scalar: backslashes first, then quotes. */
export function escapeYamlString(text: string): string {
  return text.replace(/\\/g, '\\\\').replace(/"/g, '\\"')
}

/**
 * The core's whole config.yaml for one subscription. The provider `active`
 * and the group `VEYRA` are the names the controller requests rely on; the
 * mode line is always `rule`, whatever the saved mode says.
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
    `secret: "${settings.controllerSecret}"`,
    'profile:',
    '  store-selected: true',
    '  store-fake-ip: false',
    'proxy-providers:',
    '  active:',
    '    type: http',
    `    url: "${escapeYamlString(subscription.url)}"`,
    '    interval: 3600',
    `    path: ./providers/${subscription.id}.yaml`,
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
