/*
 * Builds the release manifest's address, fetches it over HTTP and turns its version, date, notes
 * and download address for this build's target into an `UpdateInfo`, which can then be written as
 * JSON. `check_update` reads the clock once for the cache-defeating query. It caps the body size,
 * parses the body with the manifest reader and compares versions with the version-order helpers.
 */
#include "update_check.hpp"

#include "http_client.hpp"
#include "release_manifest.hpp"
#include "unicode_text.hpp"
#include "version_order.hpp"

namespace veyra {
namespace {

OrderedJson optional_text(const std::optional<std::string>& text) { return text ? OrderedJson(*text) : OrderedJson(); }

}  // namespace

Result<std::string> update_manifest_url(std::chrono::system_clock::time_point now, const UpdateCheckOptions& options) {
  const auto since_epoch = now.time_since_epoch();
  // A negative count means a time before the epoch; without this check the query would carry a
  // negative number.
  if (since_epoch.count() < 0) return fail("the system clock stands before 1970-01-01 00:00:00 UTC");
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return std::string(options.scheme) + "://" + std::string(options.host) + "/releases/latest-" +
         std::string(options.release_target) + ".json?t=" + std::to_string(milliseconds);
}

Result<UpdateInfo> check_update(const std::string& current_version, const UpdateCheckOptions& options) {
  auto url = update_manifest_url(options.clock(), options);
  if (!url) return fail(url.error());

  HttpRequest request;
  request.url = std::move(*url);
  request.timeout = options.timeout;
  request.headers = {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
  // 4xx and 5xx end the check before the body, in the client's own words.
  request.fail_on_error_status = true;
  request.max_body_bytes = UPDATE_MANIFEST_LIMIT;

  const auto answer = send_http_request(request);
  if (!answer) {
    // Client-stage messages pass as they are. A failure before the answer's head gets the "update
    // check failed" prefix, and a broken body gets the "update information malformed" prefix,
    // which the manifest reader's errors also get.
    switch (answer.error().stage) {
      case HttpFailure::Stage::Client: return fail(answer.error().message);
      case HttpFailure::Stage::BeforeHead: return fail("更新检查失败：" + answer.error().message);
      case HttpFailure::Stage::Body: return fail("更新信息格式不正确：" + answer.error().message);
    }
  }

  // The body must be UTF-8 JSON whatever the content type says.
  const auto manifest = read_release_manifest(answer->body);
  if (!manifest) return fail("更新信息格式不正确：" + manifest.error());

  const std::string latest(trim_white_space(manifest->version));
  if (latest.empty()) return fail("更新信息缺少版本号。");

  UpdateInfo info;
  // `version` is set only when the manifest's version is newer, but the date and notes are copied
  // either way, and the download address whenever the manifest lists this build's target.
  info.available = is_newer_version(latest, current_version);
  info.current_version = current_version;
  if (info.available) info.version = latest;
  info.date = manifest->pub_date;
  info.body = manifest->notes;
  if (const auto entry = manifest->platforms.find(std::string(options.release_target)); entry != manifest->platforms.end())
    info.download_url = entry->second.url;
  return info;
}

OrderedJson update_info_json(const UpdateInfo& info) {
  OrderedJson json = OrderedJson::object();
  json["available"] = info.available;
  json["currentVersion"] = info.current_version;
  json["version"] = optional_text(info.version);
  json["date"] = optional_text(info.date);
  json["body"] = optional_text(info.body);
  json["downloadUrl"] = optional_text(info.download_url);
  return json;
}

std::string write_update_info(const UpdateInfo& info) { return update_info_json(info).dump(); }

}  // namespace veyra
