// The page's half of the command bridge. The shell injects its own half into
// an isolated script world of this page only; the two halves meet through DOM
// events on `window`, which both worlds share, carrying JSON text so that no
// object crosses between the worlds.
//
//   page  -> shell: 'veyra-invoke' with detail {"id":N,"cmd":"name","args":{...}}
//   shell -> page:  'veyra-reply'  with detail {"id":N,"ok":true,"value":<result>}
//                                          or {"id":N,"ok":false,"value":"message"}
//
// A call resolves with the decoded result, or rejects with the message text
// itself (a string, never an Error).

type Pending = { resolve: (value: unknown) => void; reject: (reason: unknown) => void }

const pending = new Map<number, Pending>()
let nextId = 1
let listening = false

function listen(): void {
  if (listening) return
  listening = true
  window.addEventListener('veyra-reply', (event) => {
    const detail = (event as CustomEvent<unknown>).detail
    if (typeof detail !== 'string') return
    let reply: { id?: unknown; ok?: unknown; value?: unknown }
    try {
      reply = JSON.parse(detail)
    } catch {
      return
    }
    if (typeof reply.id !== 'number') return
    const call = pending.get(reply.id)
    if (!call) return
    pending.delete(reply.id)
    if (reply.ok === true) call.resolve(reply.value)
    else call.reject(typeof reply.value === 'string' ? reply.value : String(reply.value))
  })
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  listen()
  const id = nextId++
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (value: unknown) => void, reject })
    window.dispatchEvent(new CustomEvent('veyra-invoke', { detail: JSON.stringify({ id, cmd, args }) }))
  })
}
