#pragma once

#include "url_opener.hpp"

namespace veyra::gtk {

// Opens an address with the desktop's default handler for its scheme through
// GIO, which starts that handler directly, never through a command shell.
class GioUrlOpener final : public UrlOpener {
 public:
  Result<void> open_url(const std::string& url) override;
};

}  // namespace veyra::gtk
