#pragma once

#include <webkit2/webkit2.h>

#include "application_context.hpp"

namespace veyra::gtk {

// Whether this is the test build, which WebDriver may drive. The shipped
// program is built without it and refuses every automation session.
bool automation_build();

// In the test build: lets WebDriver sessions drive the main window's view.
// Elsewhere: nothing.
void allow_automation(WebKitWebContext* context, WebKitWebView* main_view, const PackageInfo& package);

}  // namespace veyra::gtk
