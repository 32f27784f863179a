#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "paths.hpp"
#include "uuid_source.hpp"

namespace veyra::testing {

// A path resolver whose application-data folder the test sets, or that fails.
class FakePaths final : public PathResolver {
 public:
  std::filesystem::path data;
  std::optional<std::string> failure;

  Result<std::filesystem::path> app_data_dir() override {
    if (failure) return fail(*failure);
    return data;
  }
  Result<std::filesystem::path> resource_dir() override {
    if (failure) return fail(*failure);
    return data / "resources";
  }
};

// UUIDs numbered in the order they are asked for.
class CountingUuids final : public UuidSource {
 public:
  int made = 0;

  std::string new_uuid_v4() override { return nth(++made); }
  static std::string nth(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
  }
};

}  // namespace veyra::testing
