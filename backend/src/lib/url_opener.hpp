#pragma once

#include <array>
#include <string>
#include <string_view>

#include "result.hpp"

namespace veyra {

// The addresses the page may have opened outside the program: "*" stands for
// any rest.
inline constexpr std::array<std::string_view, 4> OPENER_URL_SCOPE = {"mailto:*", "tel:*", "http://*", "https://*"};

// The addresses a new window of the page's (a link to another window,
// window.open) is handed to the browser for: the web only, since mail and
// phone addresses are the page's to open, through the opener.
inline constexpr std::array<std::string_view, 2> WEB_URL_SCOPE = {"http://*", "https://*"};

// Whether `url` falls in the opener's scope, or in the web's. The scheme is
// compared without regard to case, as a URL parser would; an address
// carrying spaces or control characters is no URL at all and is refused.
bool url_in_opener_scope(std::string_view url);
bool url_in_web_scope(std::string_view url);

// The desktop's default handler for an address (the browser, the mail or the
// phone program). Implementations never go through a command shell.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual Result<void> open_url(const std::string& url) = 0;
};

}  // namespace veyra
