#pragma once

// The desktop's browser in window tests: a recorder registered for http and
// https in the test's own home, so an address handed to the desktop is
// written down instead of opening a real browser.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness.hpp"

namespace veyra::window_testing {

struct FakeBrowser {
  std::filesystem::path opened;
  explicit FakeBrowser(const Desktop& desktop) : opened(desktop.home() / "opened-urls.txt") {
    const auto applications = desktop.home() / ".local/share/applications";
    std::filesystem::create_directories(applications);
    std::ofstream(applications / "veyra-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" VEYRA_RECORD_URL_PROGRAM " %u\n"
        << "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(desktop.home() / ".config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=veyra-test-browser.desktop\n"
        << "x-scheme-handler/https=veyra-test-browser.desktop\n";
  }
  // What the program must carry for the recorder to find its file.
  Env env() const { return {{"VEYRA_TEST_OPENED_URLS", opened.string()}}; }
  std::vector<std::string> urls() const {
    std::ifstream in(opened);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

}  // namespace veyra::window_testing
