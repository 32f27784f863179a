#pragma once

// An https server on 127.0.0.1 whose certificate, made for the test, is signed
// by no authority the client trusts: a verifying client must refuse it.
//
// The Windows build has no TLS library of its own to serve with, and under
// Wine the build machine's openssl can do it: Wine starts a Linux program
// named by its Z: path as it starts a Windows one, though the started program
// answers through files only (its standard streams and exit code do not
// reach us). So the server is `openssl s_server` with a fresh key, writing its
// port to a file; it serves one connection and ends, and ends by itself
// within half a minute if no client comes.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "temp_folder.hpp"
#include "windows/windows_text.hpp"

namespace veyra::testing {

class UntrustedTlsServer {
 public:
  UntrustedTlsServer() {
    const std::string folder = unix_path(folder_.path());
    const std::string script =
        "cd '" + folder + "' && " + OPENSSL +
        " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -keyout key.pem -out cert.pem"
        " -subj /CN=127.0.0.1 -days 1 -nodes >req.log 2>&1 && exec /usr/bin/timeout 30 " +
        OPENSSL + " s_server -accept 127.0.0.1:0 -cert cert.pem -key key.pem -naccept 1 -www >server.log 2>&1 </dev/null";
    std::wstring command = L"Z:\\bin\\sh -c \"" + platform::to_wide(script) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started))
      throw std::runtime_error("could not start the shell for the TLS test server");
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);

    const auto log = folder_ / "server.log";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (port_ == 0 && std::chrono::steady_clock::now() < until) {
      const std::string text = read_file(log);
      const std::string mark = "ACCEPT 127.0.0.1:";
      if (const auto at = text.find(mark); at != std::string::npos && text.find('\n', at) != std::string::npos)
        port_ = std::stoi(text.substr(at + mark.size()));
      else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (port_ == 0)
      throw std::runtime_error("the TLS test server did not start: " + read_file(folder_ / "req.log") + read_file(log));
  }
  UntrustedTlsServer(const UntrustedTlsServer&) = delete;
  UntrustedTlsServer& operator=(const UntrustedTlsServer&) = delete;

  int port() const { return port_; }

  // Whether the test can have one here: under Wine, with openssl installed.
  static bool available() { return unix_path_of != nullptr && std::filesystem::exists("Z:\\usr\\bin\\openssl"); }

 private:
  static constexpr const char* OPENSSL = "/usr/bin/openssl";
  using UnixPathOf = char*(__cdecl*)(const wchar_t*);
  static inline const UnixPathOf unix_path_of = reinterpret_cast<UnixPathOf>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));

  static std::string unix_path(const std::filesystem::path& path) {
    if (unix_path_of == nullptr) throw std::runtime_error("not running under Wine");
    char* text = unix_path_of(path.wstring().c_str());
    if (text == nullptr) throw std::runtime_error("no Unix path for " + path.string());
    std::string unix(text);
    HeapFree(GetProcessHeap(), 0, text);
    if (unix.find('\'') != std::string::npos) throw std::runtime_error("a quote in " + unix);
    return unix;
  }

  TempFolder folder_;
  int port_ = 0;
};

}  // namespace veyra::testing
