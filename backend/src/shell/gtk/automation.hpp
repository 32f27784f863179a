#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string>

#include "application_context.hpp"
#include "update_check.hpp"

namespace veyra::gtk {

// Whether this is the test build, which WebDriver may drive. The shipped
// program is built without it and refuses every automation session.
bool automation_build();

// In the test build: lets WebDriver sessions drive the main window's view.
// Elsewhere: nothing.
void allow_automation(WebKitWebContext* context, WebKitWebView* main_view, const PackageInfo& package);

// The test build lets window tests point the outside addresses at servers of
// their own, through the environment; the shipped program always keeps the
// addresses its build fixed.
//
//   VEYRA_TEST_CONNECTIVITY_CHECK_ORIGIN, VEYRA_TEST_LINK_DIRECTORY_ORIGIN,
//   VEYRA_TEST_PRODUCT_SITE_ORIGIN: the page's three origins (see
//     web/src/lib/siteSettings.ts), handed to the page before its scripts run;
//   VEYRA_TEST_UPDATE_SERVER: scheme://host[:port] of the download server;
//   VEYRA_TEST_GSETTINGS: the absolute path of a stand-in for the system's
//     `gsettings` (a slow or hung desktop service).

// A script for the page's own world that sets `veyraTestSiteOrigins` to the
// origins the environment names; empty when it names none (and always in the
// shipped program).
std::string test_site_origins_script();

// The download server the environment names, when it names a usable one
// (http or https and a host); never in the shipped program.
std::optional<UpdateServer> test_update_server();

// The stand-in `gsettings` the environment names, when it names an absolute
// path; never in the shipped program.
std::optional<std::filesystem::path> test_proxy_tool();

}  // namespace veyra::gtk
