// Costs of a large provider directory in the real web view: 5,000 entries in
// a few megabytes of JSON. Measured by hand, not a test:
//
//   build/veyra_window_tests --gtest_also_run_disabled_tests --gtest_filter='AddressesBench.*'
//   (under dbus-run-session, as CTest runs the window tests; VEYRA_BENCH_ENTRIES
//   sets another number of entries)
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "harness.hpp"
#include "test_server.hpp"

namespace veyra::window_testing {
namespace {

std::string large_directory(int count) {
  Json items = Json::array();
  std::string summary;
  for (int i = 0; i < 40; ++i) summary += "线路稳定，支持多种协议。";
  for (int i = 0; i < count; ++i)
    items.push_back({{"title", "平台 " + std::to_string(i)},
                     {"summary", summary},
                     {"price", "￥" + std::to_string(i % 50) + ".5/月"},
                     {"txt", std::to_string((i % 20) * 50)},
                     {"permalink", "https://platform-" + std::to_string(i) + ".example/plans?ref=veyra"},
                     {"content", std::string(300, 'x')}});
  return Json{{"items", items}}.dump();
}

TEST(AddressesBench, DISABLED_FiveThousandEntries) {
  const int entries = std::getenv("VEYRA_BENCH_ENTRIES") ? std::atoi(std::getenv("VEYRA_BENCH_ENTRIES")) : 5000;
  const std::string body = large_directory(entries);
  veyra::testing::TestServer directory;
  directory.routes.Get("/wp-json/link/v1/jumps", [&](const httplib::Request&, httplib::Response& response) {
    response.set_header("Access-Control-Allow-Origin", "*");
    response.set_content(body, "application/json");
  });
  directory.start();

  Desktop desktop;
  WebDriver driver(desktop, VEYRA_AUTOMATION_PROGRAM, {{"VEYRA_TEST_LINK_DIRECTORY_ORIGIN", directory.url()}});
  const Json reading = driver.execute_async(R"(
    const [url, done] = arguments;
    const start = performance.now();
    fetch(url + '?t=1', { cache: 'no-store' }).then(async (response) => {
      const fetched = performance.now();
      const text = await response.text();
      const read = performance.now();
      const answer = JSON.parse(text);
      const parsed = performance.now();
      let good = 0;
      for (const item of answer.items) { try { new URL(item.permalink); good++ } catch {} }
      done({ head: fetched - start, body: read - fetched, json: parsed - read, urls: performance.now() - parsed, good });
    });
  )",
                                            Json::array({directory.url("/wp-json/link/v1/jumps")}));
  std::cout << "the fetch alone, in ms: " << reading.dump() << "\n";
  // From the click: the first rows drawn, and the longest time between two
  // frames meanwhile (how long the page stops answering).
  const Json measured = driver.execute_async(R"(
    const [count, done] = arguments;
    const start = performance.now();
    let last = start, longest = 0, first = null;
    const frame = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      const rows = document.querySelectorAll('.address-platform-row').length;
      if (rows > 0 && first === null) first = now - start;
      if (rows > 0) done({ first, longest, rows });
      else requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    document.querySelector('[data-page="addresses"]').click();
  )",
                                             Json::array({entries}));
  // Scrolling to the end of the list, again and again: the time until the
  // next rows are there, and the longest frame gap meanwhile.
  const Json scrolled = driver.execute_async(R"(
    const done = arguments[0];
    const scroller = document.querySelector('main');
    const steps = [];
    let longest = 0;
    const step = () => {
      const before = document.querySelectorAll('.address-platform-row').length;
      const start = performance.now();
      let last = start;
      scroller.scrollTop = scroller.scrollHeight;
      const frame = () => {
        const now = performance.now();
        longest = Math.max(longest, now - last);
        last = now;
        const rows = document.querySelectorAll('.address-platform-row').length;
        if (rows > before) {
          steps.push(Math.round(now - start));
          if (steps.length === 5) done({ steps, longest, rows });
          else requestAnimationFrame(step);
        } else if (now - start > 10000) done({ steps, longest, rows, stuck: true });
        else requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    };
    step();
  )");
  std::cout << "answer: " << body.size() / 1000 << " kB, " << entries << " entries\n"
            << "first rows after " << measured["first"] << " ms (longest frame gap " << measured["longest"] << " ms, "
            << measured["rows"] << " rows)\n"
            << "five scrolls to the end: " << scrolled.dump() << "\n";
}

}  // namespace
}  // namespace veyra::window_testing
