/*
 * Checks which addresses the page may hand to the system opener and how page calls are routed.
 * url_in_opener_scope accepts http, https, mailto and tel addresses. url_in_web_scope, used for
 * the page's new windows, accepts only http and https. PageCalls sends each call through
 * dispatch_page_call, which tries the opener and process-service plugins first and then a local
 * handler. RecordingOpener keeps every address that reaches it, so a test can show that a rejected
 * call never got that far.
 */
#include "url_opener.hpp"

#include <gtest/gtest.h>

#include <set>

#include "fake_shell.hpp"
#include "plugins.hpp"
#include "serial_lane.hpp"
#include "task_runner.hpp"

namespace veyra {
namespace {

TEST(OpenerScope, OnlyWebMailAndPhoneAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/releases", true},
      {"http://example.com", true},
      {"HTTPS://example.com", true},  // schemes compare without case
      {"mailto:someone@example.com", true},
      {"tel:+49301234567", true},
      {"http://", true},
      {"file:///etc/passwd", false},
      {"ftp://example.com", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<b>x</b>", false},
      {"veyra://localhost/index.html", false},
      {"smb://server/share", false},
      {"https:example.com", false},
      {"http:/example.com", false},
      {" https://example.com", false},
      {"https://exa mple.com", false},
      {"https://example.com/\n--help", false},
      {"httpsx://example.com", false},
      {"mailto", false},
      {"", false},
      {"/usr/bin/xterm", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(url_in_opener_scope(url), allowed) << url;
}

// A new window of the page's goes to the browser by the same rule, for web
// addresses only.
TEST(OpenerScope, NewWindowsOpenOnlyWebAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/releases", true},
      {"HTTP://example.com", true},
      {"mailto:someone@example.com", false},
      {"tel:+49301234567", false},
      {"file:///etc/passwd", false},
      {"https://exa mple.com", false},
      {"veyra://localhost/", false},
      {"https://example.com/\n", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(url_in_web_scope(url), allowed) << url;
}

// Stands in for the system opener. It records each address before answering, so the address is
// recorded even when a set failure makes the call fail.
struct RecordingOpener final : UrlOpener {
  std::vector<std::string> opened;
  std::string failure;
  Result<void> open_url(const std::string& url) override {
    opened.push_back(url);
    if (!failure.empty()) return fail(failure);
    return {};
  }
};

struct PageCalls {
  testing::FakeShell shell;
  Platform platform;
  ThreadPool tasks{1};
  SerialLane lane;
  Application app{shell, platform, tasks, lane};
  RecordingOpener opener;
  std::vector<Plugin> plugins{url_opener_plugin(opener), process_service_plugin()};
  std::vector<std::string> handled;

  // Sends one page call and returns its reply. The lambda counts replies because dispatch must
  // answer each call exactly once, neither dropping nor repeating it.
  Result<std::string> call(const std::string& name, Json args) {
    std::optional<Result<std::string>> answer;
    int replies = 0;
    dispatch_page_call(
        app, plugins,
        [this](Application&, Invocation call) {
          // Returning false leaves the call unanswered here, and the dispatcher then replies
          // "command ... not found", as the last test expects.
          if (call.name != "own_command") return false;
          handled.push_back(call.name);
          call.reply(std::string("1"));
          return true;
        },
        Invocation{name, std::move(args), [&](Result<std::string> r) {
                     ++replies;
                     answer = std::move(r);
                   }});
    EXPECT_EQ(replies, 1) << name;
    // With no reply this returns the error "no answer", so the caller's EXPECT fails instead of
    // reading an empty optional.
    return answer.value_or(fail(std::string("no answer")));
  }
};

TEST(PageCalls, OpenUrlOpensOnlyAddressesInScope) {
  PageCalls p;
  // A successful open answers the JSON text "null".
  EXPECT_EQ(p.call("plugin:opener|open_url", {{"url", "https://example.com/a?b=c"}}), "null");
  EXPECT_EQ(p.call("plugin:opener|open_url", {{"url", "mailto:a@example.com"}}), "null");
  EXPECT_EQ(p.call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}).error(),
            "not allowed to open url file:///etc/passwd");
  EXPECT_EQ(p.call("plugin:opener|open_url", {{"url", 5}}).error(),
            "invalid args `url` for command `plugin:opener|open_url`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(p.call("plugin:opener|open_url", Json::object()).error(), "command plugin:opener|open_url missing required key url");
  // A "with" argument naming a program is refused even when the address is in scope, and nothing
  // is opened.
  EXPECT_EQ(p.call("plugin:opener|open_url", {{"url", "https://example.com"}, {"with", "/usr/bin/xterm"}}).error(),
            "opener.open_url with a program not allowed");
  EXPECT_EQ(p.opener.opened, (std::vector<std::string>{"https://example.com/a?b=c", "mailto:a@example.com"}));
}

TEST(PageCalls, TheOpenersFailureIsTheRejection) {
  PageCalls p;
  p.opener.failure = "no handler for https";
  EXPECT_EQ(p.call("plugin:opener|open_url", {{"url", "https://example.com"}}).error(), "no handler for https");
}

TEST(PageCalls, NoProcessCanBeSpawned) {
  PageCalls p;
  // Every shell command is refused by name, whatever arguments it carries, and no opener is
  // reached.
  for (const std::string command : {"execute", "spawn", "kill", "stdin_write", "open"})
    EXPECT_EQ(p.call("plugin:shell|" + command, {{"program", "sh"}, {"args", {"-c", "id"}}}).error(),
              "shell." + command + " not allowed");
  EXPECT_TRUE(p.opener.opened.empty());
}

TEST(PageCalls, UnknownNamesAreNotFoundAndOwnCommandsGoToTheHandler) {
  PageCalls p;
  EXPECT_EQ(p.call("own_command", Json::object()), "1");
  EXPECT_EQ(p.call("plugin:opener|reveal", Json::object()).error(), "opener.reveal not allowed");
  // Names match exactly. A plugin prefix with no command, an empty plugin name, an unregistered
  // plugin and a differently cased own command all come back as not found.
  for (const std::string name : {"plugin:fs|read_file", "plugin:opener", "plugin:|open_url", "unknown", "OWN_COMMAND"})
    EXPECT_EQ(p.call(name, Json::object()).error(), "command " + name + " not found");
  EXPECT_EQ(p.handled, (std::vector<std::string>{"own_command"}));
}

}  // namespace
}  // namespace veyra
