// The one gate through which the page talks to the core's controller.
import { appState, invokeCommand } from './state'

/**
 * Sends one request to the core's controller through the backend. Refused
 * without sending while the proxy is off; the port and secret are read at
 * each call, so moved ports take effect at once.
 */
export function controllerRequest<T = unknown>(method: string, path: string, body?: unknown): Promise<T> {
  const settings = appState.settings
  if (!settings.systemProxyEnabled) return Promise.reject(new Error('代理未开启'))
  return invokeCommand<T>('mihomo_request', {
    method,
    path,
    body: body === undefined ? null : body,
    controllerPort: settings.controllerPort,
    secret: settings.controllerSecret,
  })
}
