import { beforeEach, describe, expect, it, vi } from 'vitest'
import { FakeBridge, savedState } from './testing/fakeBridge'

const bridge = vi.hoisted(() => ({ invoke: vi.fn() }))
vi.mock('./lib/bridge', () => bridge)

let fake: FakeBridge
let page: typeof import('./state')
let controller: typeof import('./controller')

function useState(state = savedState()): void {
  Object.assign(page.appState.settings, state.settings)
}

function switchedOn(): void {
  useState(savedState({ systemProxyEnabled: true }))
}

beforeEach(async () => {
  fake = new FakeBridge()
  bridge.invoke.mockReset().mockImplementation(fake.invoke)
  vi.resetModules()
  page = await import('./state')
  controller = await import('./controller')
})

describe('controllerRequest', () => {
  it('refuses without sending while the proxy is off', async () => {
    useState()
    await expect(controller.controllerRequest('GET', '/version')).rejects.toThrow('代理未开启')
    expect(fake.calls).toEqual([])
  })

  it('sends the current port and secret with each request', async () => {
    switchedOn()
    await controller.controllerRequest('GET', '/proxies')
    page.appState.settings.controllerPort = 9191
    await controller.controllerRequest('PUT', '/proxies/VEYRA', { name: 'JP' })
    expect(fake.callsOf('mihomo_request').map((call) => call.args)).toEqual([
      { method: 'GET', path: '/proxies', body: null, controllerPort: 9090, secret: 'secret-1' },
      { method: 'PUT', path: '/proxies/VEYRA', body: { name: 'JP' }, controllerPort: 9191, secret: 'secret-1' },
    ])
  })

  it('passes the relay message on', async () => {
    switchedOn()
    fake.fail('mihomo_request', 'mihomo API 返回 404 Not Found: no such proxy')
    await expect(controller.controllerRequest('GET', '/x')).rejects.toBe('mihomo API 返回 404 Not Found: no such proxy')
  })
})
