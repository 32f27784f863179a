#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "fake_browser.hpp"
#include "harness.hpp"
#include "package_info.hpp"

namespace veyra::window_testing {
namespace {

TEST(Bridge, AppVersionAnswersThePackageVersion) {
  Desktop desktop;
  WebDriver driver(desktop, VEYRA_AUTOMATION_PROGRAM);
  EXPECT_EQ(driver.invoke("app_version"), (Json{{"ok", true}, {"value", PACKAGE_VERSION}}));
  // Extra keys are ignored, and the answer stays the same.
  EXPECT_EQ(driver.invoke("app_version", {{"state", 1}}), (Json{{"ok", true}, {"value", PACKAGE_VERSION}}));
}

TEST(Bridge, RejectsWithTheTextItselfWhatItCannotRun) {
  Desktop desktop;
  WebDriver driver(desktop, VEYRA_AUTOMATION_PROGRAM);
  const std::tuple<const char*, Json, const char*> cases[] = {
      {"app_versio", Json::object(), "command app_versio not found"},
      {"App_version", Json::object(), "command App_version not found"},
      {" app_version", Json::object(), "command  app_version not found"},
      {"find_available_ports",
       {{"preferredMixedPort", 65536}, {"preferredControllerPort", 9090}},
       "invalid args `preferredMixedPort` for command `find_available_ports`: invalid value: integer `65536`, expected u16"},
      {"find_available_ports",
       {{"preferredMixedPort", 7890}},
       "command find_available_ports missing required key preferredControllerPort"},
      // Task commands read their arguments on a worker; the answer comes back
      // through the main loop.
      {"mihomo_request",
       {{"method", "GET"}, {"path", "/version"}, {"secret", ""}},
       "command mihomo_request missing required key controllerPort"},
      {"fetch_subscription_metadata",
       {{"url", 5}},
       "invalid args `url` for command `fetch_subscription_metadata`: invalid type: integer `5`, expected a string"},
      {"plugin:opener|open_url",
       {{"url", 5}},
       "invalid args `url` for command `plugin:opener|open_url`: invalid type: integer `5`, expected a string"},
      {"plugin:opener|open_url", Json::object(), "command plugin:opener|open_url missing required key url"},
      {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, "not allowed to open url file:///etc/passwd"},
      {"plugin:shell|execute", {{"program", "sh"}}, "shell.execute not allowed"},
      {"plugin:shell|spawn", {{"program", "sh"}}, "shell.spawn not allowed"},
  };
  for (const auto& [name, args, text] : cases) EXPECT_EQ(driver.invoke(name, args), (Json{{"ok", false}, {"value", text}})) << name;
}

// The page's own scripts reach the backend only through the events; the
// native handler lives in the isolated world alone.
TEST(Bridge, ThePagesWorldHoldsNoHandleToTheBackend) {
  Desktop desktop;
  WebDriver driver(desktop, VEYRA_AUTOMATION_PROGRAM);
  EXPECT_EQ(driver.execute("return typeof (window.webkit && window.webkit.messageHandlers && "
                           "window.webkit.messageHandlers.veyra)"),
            "undefined");
}

struct ProbeServer {
  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::vector<std::string> paths;
  std::mutex mutex;

  ProbeServer() {
    server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex);
        paths.push_back(request.path);
      }
      response.set_content(page_for(request.path), "text/html");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~ProbeServer() {
    server.stop();
    thread.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  bool requested(const std::string& path) {
    std::lock_guard lock(mutex);
    return std::find(paths.begin(), paths.end(), path) != paths.end();
  }

  // A foreign page that tries every way to the bridge it could have.
  static std::string page_for(const std::string& path) {
    if (path != "/probe.html") return "<!doctype html><title>elsewhere</title><p>elsewhere</p>";
    return R"(<!doctype html><script>
      const report = {};
      report.handler = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.veyra);
      try {
        parent.dispatchEvent(new CustomEvent('veyra-invoke',
          { detail: JSON.stringify({ id: 424242, cmd: 'app_version', args: {} }) }));
        report.parentEvent = 'sent';
      } catch (error) {
        report.parentEvent = 'refused';
      }
      let answered = false;
      window.addEventListener('veyra-reply', () => { answered = true; });
      window.dispatchEvent(new CustomEvent('veyra-invoke',
        { detail: JSON.stringify({ id: 1, cmd: 'app_version', args: {} }) }));
      setTimeout(() => { report.ownReply = answered; parent.postMessage(JSON.stringify(report), '*'); }, 1000);
    </script>)";
  }
};

TEST(Bridge, AForeignFrameCannotReachIt) {
  ProbeServer probe;
  Desktop desktop;
  WebDriver driver(desktop, VEYRA_AUTOMATION_PROGRAM);
  const Json result = driver.execute_async(R"(
    const [src, done] = arguments;
    let parentReply = false;
    window.addEventListener('veyra-reply', (event) => {
      if (JSON.parse(event.detail).id === 424242) parentReply = true;
    });
    window.addEventListener('message', (event) => {
      setTimeout(() => done({ report: JSON.parse(event.data), origin: event.origin, parentReply }), 1000);
    });
    const frame = document.createElement('iframe');
    frame.src = src;
    document.body.appendChild(frame);
  )",
                                           Json::array({probe.base() + "/probe.html"}));
  EXPECT_EQ(result["origin"], probe.base());
  EXPECT_EQ(result["report"]["handler"], "undefined");
  EXPECT_EQ(result["report"]["parentEvent"], "refused");
  EXPECT_EQ(result["report"]["ownReply"], false);
  EXPECT_EQ(result["parentReply"], false);
  // The page itself still reaches the backend.
  EXPECT_EQ(driver.invoke("app_version")["value"], PACKAGE_VERSION);
}

TEST(Bridge, TheMainFrameCannotNavigateAway) {
  ProbeServer probe;
  Desktop desktop;
  WebDriver driver(desktop, VEYRA_AUTOMATION_PROGRAM);
  driver.execute("location.href = arguments[0]", Json::array({probe.base() + "/scripted"}));
  driver.execute(R"(
    const link = document.createElement('a');
    link.id = 'away';
    link.href = arguments[0];
    link.textContent = 'away';
    document.body.prepend(link);
  )",
                 Json::array({probe.base() + "/clicked"}));
  driver.click("#away");
  // A frame that loads after the click: the view decides navigations in
  // order, so once the frame has loaded, the click's navigation was decided
  // and, had it been let through, already sent.
  driver.execute_async(R"(
    const [src, done] = arguments;
    const frame = document.createElement('iframe');
    frame.onload = () => done(true);
    frame.src = src;
    document.body.appendChild(frame);
  )",
                       Json::array({probe.base() + "/after-the-click"}));
  EXPECT_TRUE(probe.requested("/after-the-click"));
  EXPECT_EQ(driver.execute("return location.href"), "veyra://localhost/index.html");
  EXPECT_FALSE(probe.requested("/clicked"));
  EXPECT_EQ(driver.invoke("app_version")["value"], PACKAGE_VERSION);
}

TEST(Bridge, NewWindowsForWebAddressesGoToTheSystemBrowserOthersAreDropped) {
  Desktop desktop;
  FakeBrowser browser(desktop);
  WebDriver driver(desktop, VEYRA_AUTOMATION_PROGRAM, browser.env());
  driver.execute(R"(
    for (const [id, href] of [['web', 'http://127.0.0.1:9/new-window'], ['file', 'file:///etc/hostname'],
                              ['custom', 'veyra://localhost/index.html'], ['last', 'http://127.0.0.1:9/last']]) {
      const button = document.createElement('button');
      button.id = id;
      button.textContent = id;
      button.onclick = () => window.open(href);
      document.body.prepend(button);
    }
  )");
  // A click is a user's gesture, which a page needs to ask for a window.
  driver.click("#file");
  driver.click("#custom");
  driver.click("#web");
  EXPECT_TRUE(wait_until([&] { return !browser.urls().empty(); }, 10s));
  // Without a gesture a page gets nothing at all.
  driver.execute("window.open('https://example.com/popup')");
  // The view decides new windows in order: once this last one has reached
  // the browser, every one asked for before it has been decided.
  driver.click("#last");
  EXPECT_TRUE(wait_until([&] { return browser.urls().size() >= 2; }, 10s));
  auto urls = browser.urls();
  std::ranges::sort(urls);
  EXPECT_EQ(urls, (std::vector<std::string>{"http://127.0.0.1:9/last", "http://127.0.0.1:9/new-window"}));
  EXPECT_EQ(desktop.windows("Veyra").size(), 1u);
  EXPECT_EQ(driver.execute("return location.href"), "veyra://localhost/index.html");
}

TEST(Bridge, OpenUrlHandsAddressesToTheDesktop) {
  Desktop desktop;
  FakeBrowser browser(desktop);
  WebDriver driver(desktop, VEYRA_AUTOMATION_PROGRAM, browser.env());
  EXPECT_EQ(driver.invoke("plugin:opener|open_url", {{"url", "https://example.com/download?v=2"}}),
            (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_TRUE(wait_until([&] { return !browser.urls().empty(); }, 10s));
  EXPECT_EQ(browser.urls(), (std::vector<std::string>{"https://example.com/download?v=2"}));
}

}  // namespace
}  // namespace veyra::window_testing

namespace veyra::window_testing {
namespace {

// The program runs on the platform's services: the state file is written in
// the user's own folders.
TEST(Bridge, LoadStateWritesTheDefaultStateInTheUsersFolder) {
  Desktop desktop;
  WebDriver driver(desktop, VEYRA_AUTOMATION_PROGRAM);
  const Json answer = driver.invoke("load_state");
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["value"]["settings"]["mixedPort"], 7890);
  EXPECT_EQ(answer["value"]["settings"]["controllerPort"], 9090);
  bool found = false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(desktop.home()))
    if (entry.path().filename() == "state.json" && entry.path().parent_path().filename() == "com.veyra.desktop") found = true;
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace veyra::window_testing

namespace veyra::window_testing {
namespace {

// Sends one call whose whole text `make_text` builds (the body of a script
// function of `id` and `args` that returns the text); `id` is the script's
// expression for the id the reply is awaited under. Answers
// {"answered":false} when no reply came within ten seconds: a promise of the
// page's that would never settle.
Json send_call(WebDriver& driver, const std::string& make_text, const Json& args = Json::object(),
               const std::string& id = "2000000 + Math.floor(Math.random() * 1000000)") {
  const std::string script = R"(
    const [args, done] = arguments;
    const id = )" + id + R"(;
    const text = ((id, args) => {)" +
                             make_text + R"(})(id, args);
    const timer = setTimeout(() => done({ answered: false }), 10000);
    window.addEventListener('veyra-reply', function answer(event) {
      const reply = JSON.parse(event.detail);
      if (reply.id !== id) return;
      window.removeEventListener('veyra-reply', answer);
      clearTimeout(timer);
      done({ answered: true, ok: reply.ok, value: reply.value });
    });
    window.dispatchEvent(new CustomEvent('veyra-invoke', { detail: text }));
  )";
  return driver.execute_async(script, Json::array({args}));
}

// One broken character in a subscription's name must not hang that save and
// every later one. JSON.stringify writes a lone UTF-16 surrogate as an escape
// of its own, which no UTF-8 text can hold.
TEST(Bridge, ALoneSurrogateIsReadAsAReplacementCharacter) {
  Desktop desktop;
  WebDriver driver(desktop, VEYRA_AUTOMATION_PROGRAM);
  Json state = driver.invoke("load_state")["value"];
  state["subscriptions"] = Json::array({Json{{"id", "sub-1"},
                                             {"name", ""},
                                             {"url", "https://example.com/sub"},
                                             {"remark", ""},
                                             {"enabled", true},
                                             {"status", "idle"},
                                             {"nodeCount", 3},
                                             {"lastUpdatedAt", ""},
                                             {"lastError", ""}}});
  const Json saved = send_call(driver, R"(
      args.state.subscriptions[0].name = 'Tokyo \ud800 and \udc00\\ud800 lone';
      args.state.subscriptions[0].remark = 'a pair \ud83d\ude00 stays';
      return JSON.stringify({ id, cmd: 'save_state', args });)",
                               {{"state", state}});
  EXPECT_EQ(saved, (Json{{"answered", true}, {"ok", true}, {"value", nullptr}}));

  const Json loaded = driver.invoke("load_state");
  ASSERT_EQ(loaded["ok"], true) << loaded.dump();
  ASSERT_EQ(loaded["value"]["subscriptions"].size(), 1u) << loaded.dump();
  const Json subscription = loaded["value"]["subscriptions"][0];
  // An escaped backslash before "ud800" is text, not an escape.
  EXPECT_EQ(subscription["name"], "Tokyo \xEF\xBF\xBD and \xEF\xBF\xBD\\ud800 lone");
  EXPECT_EQ(subscription["remark"], "a pair \xF0\x9F\x98\x80 stays");
  EXPECT_EQ(driver.invoke("save_state", {{"state", loaded["value"]}}), (Json{{"ok", true}, {"value", nullptr}}));
}

// A call's text may nest 512 levels deep, the call's own object included;
// one more, or a hundred thousand, is refused with a message before anything
// copies or writes it, and the program goes on answering.
TEST(Bridge, ACallNestedPastTheLimitIsRefusedAndTheProgramLives) {
  Desktop desktop;
  WebDriver driver(desktop, VEYRA_AUTOMATION_PROGRAM);
  // {"id":…,"cmd":"app_version","args":{"x":[[…]]}}: the call and its
  // arguments take two levels, the arrays the rest.
  const std::string deep_call = R"(
      const arrays = args.depth - 2;
      return '{"id":' + id + ',"cmd":"app_version","args":{"x":' + '['.repeat(arrays) + ']'.repeat(arrays) + '}}';)";
  EXPECT_EQ(send_call(driver, deep_call, {{"depth", 512}}), (Json{{"answered", true}, {"ok", true}, {"value", PACKAGE_VERSION}}));
  for (const int depth : {513, 100'000}) {
    const Json answer = send_call(driver, deep_call, {{"depth", depth}});
    EXPECT_EQ(answer,
              (Json{{"answered", true}, {"ok", false}, {"value", "invalid call: the JSON value is nested deeper than 512 levels"}}))
        << depth;
    EXPECT_EQ(driver.invoke("app_version"), (Json{{"ok", true}, {"value", PACKAGE_VERSION}})) << depth;
  }
  // A relay's body lies a level deeper still, inside the arguments.
  const Json body = send_call(driver, R"(
      const arrays = 100000;
      return '{"id":' + id + ',"cmd":"mihomo_request","args":{"method":"PUT","path":"/configs","controllerPort":9,"secret":"",'
        + '"body":' + '['.repeat(arrays) + ']'.repeat(arrays) + '}}';)");
  EXPECT_EQ(body,
            (Json{{"answered", true}, {"ok", false}, {"value", "invalid call: the JSON value is nested deeper than 512 levels"}}));
  EXPECT_EQ(driver.invoke("app_version"), (Json{{"ok", true}, {"value", PACKAGE_VERSION}}));
}

// An id the page's numbers cannot name exactly (1e300, 2^53, a fraction) is
// refused as any other invalid call, never cast into an integer it does not fit.
TEST(Bridge, ACallWhoseIdIsNoSafeIntegerIsRefused) {
  Desktop desktop;
  WebDriver driver(desktop, VEYRA_AUTOMATION_PROGRAM);
  for (const char* id : {"1e300", "-1e300", "9007199254740992", "1.5", "7.0"}) {
    const Json answer = send_call(driver, R"(return '{"id":' + args.id + ',"cmd":"app_version","args":{}}';)", {{"id", id}}, id);
    EXPECT_EQ(answer, (Json{{"answered", true}, {"ok", false}, {"value", "invalid call: the call's id is not a safe integer"}}))
        << id;
  }
  EXPECT_EQ(driver.invoke("app_version"), (Json{{"ok", true}, {"value", PACKAGE_VERSION}}));
}

TEST(Bridge, ACallTheShellCannotReadIsRejectedWithAMessage) {
  Desktop desktop;
  WebDriver driver(desktop, VEYRA_AUTOMATION_PROGRAM);
  // A number no double holds: the page's JSON reader takes it, the shell's not.
  const Json answer = send_call(driver, R"(return '{"id":' + id + ',"cmd":"app_version","args":{"x":1e400}}';)");
  EXPECT_EQ(answer["answered"], true) << answer.dump();
  EXPECT_EQ(answer["ok"], false) << answer.dump();
  EXPECT_TRUE(answer["value"].is_string() && answer["value"].get<std::string>().starts_with("invalid call: ")) << answer.dump();
  // The bridge goes on answering.
  EXPECT_EQ(driver.invoke("app_version"), (Json{{"ok", true}, {"value", PACKAGE_VERSION}}));
}

}  // namespace
}  // namespace veyra::window_testing
