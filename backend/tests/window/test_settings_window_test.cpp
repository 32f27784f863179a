// The test build's outside addresses: a window test names servers of its own
// on 127.0.0.1 through the environment, for the page's three origins and for
// the update check's download server.
#include <gtest/gtest.h>

#include "harness.hpp"
#include "package_info.hpp"
#include "test_server.hpp"

namespace veyra::window_testing {
namespace {

TEST(TestBuildSettings, TheEnvironmentPointsThePageAndTheUpdateCheckAtLocalServers) {
  veyra::testing::TestServer downloads;
  downloads.routes.Get(R"(/releases/latest-[a-z0-9_-]+\.json)", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"version":"9.9.9"})", "application/json");
  });
  downloads.start();

  Desktop desktop;
  WebDriver driver(desktop, VEYRA_AUTOMATION_PROGRAM,
                   {{"VEYRA_TEST_CONNECTIVITY_CHECK_ORIGIN", "http://127.0.0.1:7001"},
                    {"VEYRA_TEST_LINK_DIRECTORY_ORIGIN", "http://127.0.0.1:7002"},
                    {"VEYRA_TEST_PRODUCT_SITE_ORIGIN", "http://127.0.0.1:7003/\"'</script>"},
                    {"VEYRA_TEST_UPDATE_SERVER", downloads.url()}});
  // Handed over as data, whatever characters the values hold.
  EXPECT_EQ(driver.execute("return window.veyraTestSiteOrigins"),
            (Json{{"connectivityCheckOrigin", "http://127.0.0.1:7001"},
                  {"linkDirectoryOrigin", "http://127.0.0.1:7002"},
                  {"productSiteOrigin", "http://127.0.0.1:7003/\"'</script>"}}));
  EXPECT_EQ(driver.execute("return Object.isFrozen(window.veyraTestSiteOrigins)"), true);

  const Json answer = driver.invoke("check_update");
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["value"]["available"], true);
  EXPECT_EQ(answer["value"]["version"], "9.9.9");
  EXPECT_EQ(answer["value"]["currentVersion"], PACKAGE_VERSION);
}

}  // namespace
}  // namespace veyra::window_testing
