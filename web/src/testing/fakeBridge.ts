// A stand-in for the shell's command bridge in page tests. Each command is
// answered by a handler; a handler that throws a text rejects the call with
// that text, exactly as the real bridge rejects with the backend's message.
//
// Calls are answered at once unless the test holds them: after hold(), the
// matching calls wait (recorded, their handler not yet run) until release()
// answers them, so a test sees which calls are under way together and that a
// step waits for the answer of the one before it.
import type { PersistedState, Subscription } from '../types'
import { PACKAGE_VERSION } from './packageVersion'

export type Handler = (args: Record<string, unknown>) => unknown
export interface Call {
  cmd: string
  args: Record<string, unknown>
}

/** "cmd" or, for mihomo_request, "METHOD path": how tests name a call. */
export function callName(call: Call): string {
  return call.cmd === 'mihomo_request' ? `${String(call.args.method)} ${String(call.args.path)}` : call.cmd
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

export function savedState(
  overrides: Partial<PersistedState['settings']> = {},
  subs = [subscription()],
): PersistedState {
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

/** Which calls to hold or release: a command name, or a test of the call. */
export type CallMatch = string | ((call: Call) => boolean)

interface HeldCall {
  call: Call
  answer: () => void
}

function matches(match: CallMatch, call: Call): boolean {
  return typeof match === 'string' ? call.cmd === match : match(call)
}

/** Lets every promise chain that can run without a timer run. */
export async function settle(rounds = 50): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve()
}

export class FakeBridge {
  calls: Call[] = []
  handlers = new Map<string, Handler>()
  private holds: CallMatch[] = []
  private held: HeldCall[] = []

  constructor() {
    this.reset()
  }

  reset(): void {
    this.calls = []
    this.holds = []
    this.held = []
    this.handlers = new Map<string, Handler>([
      ['load_state', () => savedState()],
      ['app_version', () => PACKAGE_VERSION],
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
    const call = { cmd, args: JSON.parse(JSON.stringify(args)) as Record<string, unknown> }
    this.calls.push(call)
    if (this.holds.some((match) => matches(match, call))) {
      await new Promise<void>((answer) => this.held.push({ call, answer }))
    }
    const handler = this.handlers.get(cmd)
    if (!handler) throw `unknown command ${cmd}`
    return handler(args)
  }

  /** Holds every later call that matches (all calls when no match is given). */
  hold(match: CallMatch = () => true): this {
    this.holds.push(match)
    return this
  }

  /** Answers calls at once again; the calls already held stay held. */
  stopHolding(): this {
    this.holds = []
    return this
  }

  /** The calls held and not yet released, in the order they were sent. */
  pending(): Call[] {
    return this.held.map((held) => held.call)
  }

  /**
   * Answers the first held call that matches (the oldest when no match is
   * given) with its handler, then lets the page run on until it waits again.
   * Fails when no held call matches.
   */
  async release(match: CallMatch = () => true): Promise<Call> {
    const index = this.held.findIndex((held) => matches(match, held.call))
    if (index < 0) throw new Error(`no held call matches; held: ${this.pending().map(callName).join(', ') || 'none'}`)
    const [held] = this.held.splice(index, 1)
    held.answer()
    await settle()
    return held.call
  }

  /**
   * Releases the held calls one at a time, oldest first, until none is held;
   * each entry of the result lists the calls that were under way together
   * at that moment (one name each for a sequence that waits for every answer).
   */
  async releaseInTurn(): Promise<string[][]> {
    const seen: string[][] = []
    while (this.held.length > 0) {
      seen.push(this.pending().map(callName))
      await this.release()
    }
    return seen
  }

  /** Releases held calls, one at a time, until none is held. */
  async releaseAll(): Promise<void> {
    while (this.held.length > 0) await this.release()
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
