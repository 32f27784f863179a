// A stand-in for the shell's command bridge in page tests. Each command is
// answered by a handler; a handler that throws a text rejects the call with
// that text, exactly as the real bridge rejects with the backend's message.
import type { PersistedState, Subscription } from '../types'

export type Handler = (args: Record<string, unknown>) => unknown
export interface Call {
  cmd: string
  args: Record<string, unknown>
}

export function subscription(overrides: Partial<Subscription> = {}): Subscription {
  return {
    id: 'sub-1',
    name: 'Main',
    url: 'https://example.com/sub',
    remark: '',
    enabled: true,
    status: 'idle',
    nodeCount: 0,
    lastUpdatedAt: '',
    lastError: '',
    ...overrides,
  }
}

export function savedState(overrides: Partial<PersistedState['settings']> = {}, subs = [subscription()]): PersistedState {
  return {
    subscriptions: subs,
    settings: {
      systemProxyEnabled: false,
      mode: 'global',
      mixedPort: 7890,
      controllerPort: 9090,
      activeSubscriptionId: subs[0]?.id ?? '',
      selectedNodeName: '',
      controllerSecret: 'secret-1',
      ...overrides,
    },
  }
}

export class FakeBridge {
  calls: Call[] = []
  handlers = new Map<string, Handler>()

  constructor() {
    this.reset()
  }

  reset(): void {
    this.calls = []
    this.handlers = new Map<string, Handler>([
      ['load_state', () => savedState()],
      ['app_version', () => '0.1.5'],
      ['core_status', () => false],
      ['mihomo_version', () => 'Mihomo Meta v1.19.0'],
      ['save_state', () => null],
      ['stop_proxy', () => null],
      ['start_proxy', () => null],
      [
        'find_available_ports',
        (args) => ({ mixedPort: args.preferredMixedPort, controllerPort: args.preferredControllerPort }),
      ],
      ['mihomo_request', () => ({ version: 'v1.19.0' })],
    ])
  }

  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler)
    return this
  }

  fail(cmd: string, message: string): this {
    return this.on(cmd, () => {
      throw message
    })
  }

  invoke = async (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    // Copy the arguments as the bridge does: as JSON, at the moment of the call.
    this.calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) })
    const handler = this.handlers.get(cmd)
    if (!handler) throw `unknown command ${cmd}`
    return handler(args)
  }

  commands(): string[] {
    return this.calls.map((call) => call.cmd)
  }

  callsOf(cmd: string): Call[] {
    return this.calls.filter((call) => call.cmd === cmd)
  }

  /** The state argument of the last save_state. */
  lastSaved(): PersistedState {
    const saves = this.callsOf('save_state')
    if (saves.length === 0) throw new Error('no save_state sent')
    return saves[saves.length - 1].args.state as PersistedState
  }
}
