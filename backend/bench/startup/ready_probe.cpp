/*
 * Injects a watcher script into the page at document start and reports on stdout when the page's
 * start-up load has ended, then optionally times app_version round trips. The script runs in a
 * script world of its own and talks to the native side only through the veyraReady message
 * handler. It posts 'ready' once the app element has children and no empty state still shows the
 * loading text, two animation frames later. With a round-trip count above zero, it then posts a
 * 'mark' before each call and after each reply, and on_ready timestamps every message on arrival.
 */
#include "ready_probe.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace veyra::bench {
namespace {

// The handler is registered in this same world, so window.webkit.messageHandlers.veyraReady exists
// only for the probe's script.
constexpr const char* PROBE_WORLD = "veyra-ready-probe";
constexpr const char* PROBE_HANDLER = "veyraReady";

// The page shows this text until its start-up load has ended, either way.
constexpr const char* PROBE_SCRIPT = R"js(
(() => {
  const loadingText = '正在加载本地配置...'
  const loaded = () => {
    const app = document.getElementById('app')
    if (!app || app.childElementCount === 0) return false
    return !Array.from(document.querySelectorAll('.empty-state')).some((e) => e.textContent.trim() === loadingText)
  }
  let sent = false
  const send = () => {
    if (sent) return
    sent = true
    requestAnimationFrame(() => requestAnimationFrame(() => {
      window.webkit.messageHandlers.veyraReady.postMessage('ready')
      if (ROUNDTRIPS > 0) setTimeout(roundTrips, 500)
    }))
  }
  // app_version calls one after the other, through the same events as the
  // page's own calls. The page's clock is coarse (1 ms), so the native side
  // timestamps a mark sent just before each call and one just after its reply.
  const roundTrips = async () => {
    const probe = window.webkit.messageHandlers.veyraReady
    let answered = true
    for (let i = 0; i < ROUNDTRIPS; ++i) {
      const id = 1e9 + i
      await new Promise((resolve) => {
        const onReply = (event) => {
          const reply = JSON.parse(event.detail)
          if (reply.id !== id) return
          answered = answered && reply.ok === true
          window.removeEventListener('veyra-reply', onReply)
          probe.postMessage('mark')
          resolve()
        }
        window.addEventListener('veyra-reply', onReply)
        probe.postMessage('mark')
        window.dispatchEvent(new CustomEvent('veyra-invoke', { detail: JSON.stringify({ id, cmd: 'app_version', args: {} }) }))
      })
    }
    // A call that failed made no round trip of app_version: no figure.
    probe.postMessage(answered ? 'marks done' : 'marks failed')
  }
  const watch = () => {
    if (loaded()) return send()
    new MutationObserver((_, observer) => {
      if (loaded()) { observer.disconnect(); send() }
    }).observe(document, { childList: true, subtree: true, characterData: true })
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watch)
  else watch()
})()
)js";

// Marks arrive in pairs, one before a call and one after its reply, so entries i and i+1 bound one
// round trip.
std::vector<long long>& marks() {
  static std::vector<long long> stamps;
  return stamps;
}

// For example, tv_sec 2 and tv_nsec 500 give 2,000,000,500 ns.
long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void on_ready(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  // The clock is read before the message is decoded, so decoding does not count toward the stamp.
  const long long now_ns = monotonic_ns();
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // A message that is not a string becomes empty text and is taken as the ready message below.
  char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : g_strdup("");
  const std::string text = raw;
  g_free(raw);
  if (text == "mark") {
    marks().push_back(now_ns);
    return;
  }
  if (text == "marks failed") {
    std::printf("roundtrips failed\n");
    std::fflush(stdout);
    return;
  }
  if (text == "marks done") {
    std::string line = "roundtrips";
    // Each pair gives one figure in ms; marks at 1,000,000 and 1,250,000 ns print " 0.2500", and
    // an unpaired last mark is skipped.
    for (std::size_t i = 0; i + 1 < marks().size(); i += 2) {
      char figure[32];
      std::snprintf(figure, sizeof figure, " %.4f", static_cast<double>(marks()[i + 1] - marks()[i]) / 1e6);
      line += figure;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return;
  }
  // Any text other than the mark messages counts as ready, and only its first arrival is printed.
  static bool printed = false;
  if (printed) return;
  printed = true;
  std::printf("ready %lld\n", now_ns);
  std::fflush(stdout);
}

}  // namespace

void install_ready_probe(WebKitUserContentManager* manager) {
  const char* count = g_getenv("VEYRA_BENCH_ROUNDTRIPS");
  // An unset or non-numeric VEYRA_BENCH_ROUNDTRIPS gives 0, so the script makes no round trips
  // after ready.
  const std::string source = "const ROUNDTRIPS = " + std::to_string(count != nullptr ? std::atoi(count) : 0) + ";\n" + PROBE_SCRIPT;
  WebKitUserScript* script = webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, PROBE_WORLD, nullptr,
                                                              nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_in_world(manager, PROBE_HANDLER, PROBE_WORLD);
  g_signal_connect(manager, (std::string("script-message-received::") + PROBE_HANDLER).c_str(), G_CALLBACK(on_ready), nullptr);
}

}  // namespace veyra::bench
