#pragma once

#include <curl/curl.h>

#include <string>
#include <utility>

namespace veyra::window_testing {

// One GET through the HTTP proxy on 127.0.0.1:`proxy_port` (an https address
// goes as a CONNECT tunnel); the status (0 when it failed) and the body. Only
// the tests' own TLS servers are asked for, whose certificates nobody signed.
inline std::pair<long, std::string> get_through_proxy(const std::string& url, int proxy_port) {
  CURL* curl = curl_easy_init();
  std::string body;
  const std::string proxy = "http://127.0.0.1:" + std::to_string(proxy_port);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  if (url.starts_with("https://")) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return {status, body};
}

}  // namespace veyra::window_testing
