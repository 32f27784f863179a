// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest'
import { invoke } from './bridge'

// Plays the shell's half: answers each 'veyra-invoke' with the reply text
// the native side would send.
function answerWith(reply: (call: { id: number; cmd: string; args: unknown }) => string | null) {
  const listener = (event: Event) => {
    const call = JSON.parse((event as CustomEvent<string>).detail)
    const text = reply(call)
    if (text !== null) window.dispatchEvent(new CustomEvent('veyra-reply', { detail: text }))
  }
  window.addEventListener('veyra-invoke', listener)
  return () => window.removeEventListener('veyra-invoke', listener)
}

let stop = () => {}
afterEach(() => stop())

describe('invoke', () => {
  it('sends the name and arguments and resolves with the decoded result', async () => {
    const seen: unknown[] = []
    stop = answerWith((call) => {
      seen.push({ cmd: call.cmd, args: call.args })
      return JSON.stringify({ id: call.id, ok: true, value: { mixedPort: 7890, list: [1, null] } })
    })
    await expect(invoke('find_available_ports', { preferredMixedPort: 7890 })).resolves.toEqual({
      mixedPort: 7890,
      list: [1, null],
    })
    expect(seen).toEqual([{ cmd: 'find_available_ports', args: { preferredMixedPort: 7890 } }])
  })

  it('sends an empty object when there are no arguments', async () => {
    let args: unknown
    stop = answerWith((call) => {
      args = call.args
      return JSON.stringify({ id: call.id, ok: true, value: null })
    })
    await expect(invoke('stop_proxy')).resolves.toBeNull()
    expect(args).toEqual({})
  })

  it('rejects with the message text itself, not an Error', async () => {
    stop = answerWith((call) => JSON.stringify({ id: call.id, ok: false, value: 'command nope not found' }))
    const failure = await invoke('nope').catch((reason: unknown) => reason)
    expect(failure).toBe('command nope not found')
    expect(failure).not.toBeInstanceOf(Error)
  })

  it('gives each call its own answer when they finish out of order', async () => {
    const pending: Array<{ id: number; cmd: string }> = []
    stop = answerWith((call) => {
      pending.push(call)
      return null
    })
    const first = invoke('mihomo_request', { path: '/a' })
    const second = invoke('mihomo_request', { path: '/b' })
    const [a, b] = pending
    window.dispatchEvent(new CustomEvent('veyra-reply', { detail: JSON.stringify({ id: b.id, ok: true, value: 'B' }) }))
    window.dispatchEvent(new CustomEvent('veyra-reply', { detail: JSON.stringify({ id: a.id, ok: true, value: 'A' }) }))
    await expect(first).resolves.toBe('A')
    await expect(second).resolves.toBe('B')
  })

  it('ignores replies that are not its own or not JSON', async () => {
    stop = answerWith((call) => {
      for (const detail of [
        'not json',
        JSON.stringify({ id: 'x', ok: true, value: 1 }),
        JSON.stringify({ id: call.id + 999, ok: true, value: 2 }),
      ])
        window.dispatchEvent(new CustomEvent('veyra-reply', { detail }))
      window.dispatchEvent(
        new CustomEvent('veyra-reply', { detail: { id: call.id, ok: true, value: 3 } as unknown as string }),
      )
      return JSON.stringify({ id: call.id, ok: true, value: 'mine' })
    })
    await expect(invoke('app_version')).resolves.toBe('mine')
  })
})
