// The shell's half of the command bridge. It runs in an isolated script world
// of the local page's main frame only, the one world in which the native
// message handler exists; the page's own scripts cannot see it. The page's
// half (web/src/lib/bridge.ts) sends 'veyra-invoke' events on window, which
// both worlds share; every call is handed over as the JSON text it came in,
// and the native side answers with the JSON text of the 'veyra-reply' event.
(() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.veyra
  if (!handler) return
  window.addEventListener('veyra-invoke', (event) => {
    const call = event.detail
    if (typeof call !== 'string') return
    handler.postMessage(call).then(
      (reply) => {
        if (typeof reply === 'string') window.dispatchEvent(new CustomEvent('veyra-reply', { detail: reply }))
      },
      () => {},
    )
  })
})()
