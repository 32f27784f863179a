#pragma once

#include <string>

namespace veyra {

// The random UUID generator: controller secrets are made from it, so an
// implementation must draw from a cryptographic random source.
class UuidSource {
 public:
  virtual ~UuidSource() = default;
  // A random version-4 UUID in its 36-character text form: lowercase
  // hexadecimal digits in groups of 8, 4, 4, 4 and 12, joined by hyphens.
  virtual std::string new_uuid_v4() = 0;
};

}  // namespace veyra
