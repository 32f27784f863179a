// The shell's half of the command bridge. It runs in an isolated script world
// of the local page's main frame only, the one world in which the native
// message handler exists; the page's own scripts cannot see it. The page's
// half (web/src/lib/bridge.ts) sends 'veyra-invoke' events on window, which
// both worlds share; every call is handed over as the JSON text it came in,
// and the native side answers with the JSON text of the 'veyra-reply' event,
// carried as the message's reply text.
//
// Every call is answered, so that no promise of the page's stays open: when
// the native side cannot read a call's id it answers {"ok":false,"value":…}
// without one, and this half puts the call's own id in.
(() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.veyra
  if (!handler) return
  const idOf = (text) => {
    try {
      const value = JSON.parse(text)
      return value !== null && typeof value === 'object' && typeof value.id === 'number' ? value.id : undefined
    } catch {
      return undefined
    }
  }
  // The native side writes every reply as {"id":N,"ok":…,"value":…}: its id
  // is read from the head, so a large answer is not parsed here once more
  // before the page parses it. Any other text is read whole.
  const replyHead = /^\{"id":(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?),"ok":(?:true|false),"value":/
  const replyIdOf = (text) => {
    const head = replyHead.exec(text.slice(0, 64))
    return head ? Number(head[1]) : idOf(text)
  }
  const reply = (text) => window.dispatchEvent(new CustomEvent('veyra-reply', { detail: text }))
  window.addEventListener('veyra-invoke', (event) => {
    const call = event.detail
    if (typeof call !== 'string') return
    const reject = (message) => {
      const id = idOf(call)
      if (id !== undefined) reply(JSON.stringify({ id, ok: false, value: message }))
    }
    // The native side answers through the reply's message text, which
    // arrives as the promise's rejection; a promise that resolves got no
    // answer of the native side's (WebKit settles a dropped reply so).
    const deliver = (answer) => {
      if (typeof answer !== 'string') return reject('invalid call: the shell gave no answer')
      if (replyIdOf(answer) !== undefined) return reply(answer)
      let message
      try {
        message = JSON.parse(answer).value
      } catch {
        return reject('invalid call: ' + answer)
      }
      reject(typeof message === 'string' ? message : 'invalid call: the shell gave no answer')
    }
    handler.postMessage(call).then(
      () => reject('invalid call: the shell gave no answer'),
      (error) => deliver(error instanceof Error ? error.message : error),
    )
  })
})()
