#include "controller_relay.hpp"

#include <array>

#include "http_client.hpp"
#include "json_text.hpp"
#include "loopback_url.hpp"
#include "status_text.hpp"
#include "text_decoding.hpp"
#include "unicode_text.hpp"

namespace veyra {
namespace {

constexpr std::array<std::string_view, 4> ACCEPTED_METHODS = {"GET", "PUT", "PATCH", "DELETE"};

bool is_accepted_method(std::string_view method) {
  for (const auto accepted : ACCEPTED_METHODS)
    if (method == accepted) return true;
  return false;
}

}  // namespace

std::string normalize_controller_path(std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  return "/" + std::string(path);
}

std::string controller_url(std::uint16_t port, std::string_view path) {
  return read_loopback_url(port, normalize_controller_path(path)).text();
}

Result<WrittenJson> mihomo_request(const ControllerRequest& call, std::chrono::milliseconds timeout,
                                   AnswerBudget::Share* failed_share) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  const auto timed_out = [&] {
    return "Operation timed out after " + std::to_string(timeout.count()) + " milliseconds while reading the answer";
  };

  AnswerBudget::Share share(relay_answer_budget());
  HttpRequest request;
  request.url = controller_url(call.controller_port, call.path);
  request.timeout = timeout;
  request.max_body_bytes = CONTROLLER_ANSWER_LIMIT;
  request.budget_share = &share;
  request.method = to_unicode_upper(call.method);
  if (!is_accepted_method(request.method)) return fail("不支持的请求方法：" + request.method);

  request.headers.emplace_back("Authorization", "Bearer " + call.secret);
  if (call.body) {
    // The writer recurses; a body deeper than any real one is refused first.
    if (!json_depth_within(*call.body)) return fail("the request body: " + json_too_deep_message());
    auto body = write_compact_json(*call.body);
    if (!body) return fail(body.error());
    request.body = std::move(*body);
    request.headers.emplace_back("Content-Type", "application/json");
  }

  // From here every copy of the answer alive at once is held in the share:
  // the bytes as they arrive, the decoded text beside them, the message or
  // the rewrite beside the text.
  auto answer = send_http_request(request);
  if (!answer) return fail(answer.error().message);

  if (!body_text_takes_the_bytes(answer->body, answer->content_type) &&
      !share.hold(answer->body.capacity() + DECODED_BYTES_PER_BYTE * answer->body.size()))
    return fail(share.refusal_text());
  std::string text = decode_body_text(std::move(answer->body), answer->content_type);
  std::string().swap(answer->body);  // what decoding did not take over goes now
  share.hold_exactly(text.capacity());
  const auto failed = [&](std::string message) -> Result<WrittenJson> {
    if (failed_share != nullptr) *failed_share = std::move(share);
    return fail(std::move(message));
  };
  if (answer->status < 200 || answer->status > 299) {
    // The message is written around the text where it lies; a text that
    // must move is held twice for the copy.
    const std::string head = "mihomo API 返回 " + status_text(answer->status) + ": ";
    if (!share.hold(text.capacity() + text.size() + head.size())) return fail(share.refusal_text());
    text.insert(0, head);
    share.hold_exactly(text.capacity());
    return failed(std::move(text));
  }
  if (Clock::now() >= deadline) return fail(timed_out());
  if (is_blank(text)) {
    std::string().swap(text);
    share.hold_exactly(0);
    return WrittenJson{"{}", std::move(share)};
  }

  const std::size_t text_bytes = text.capacity();
  auto written = rewrite_compact_json(
      text, [&] { return Clock::now() < deadline; }, [&](std::size_t bytes) { return share.hold_exactly(text_bytes + bytes); });
  std::string().swap(text);
  if (!written) {
    if (written.error() == JSON_READING_STOPPED) return fail(timed_out());
    if (written.error() == JSON_WRITING_OVER_BUDGET) return fail(share.refusal_text());
    // The reader's message may quote a long token of the text.
    std::string message = "mihomo API 响应解析失败：" + written.error();
    share.hold_exactly(message.capacity());
    return failed(std::move(message));
  }
  share.hold_exactly(written->capacity());
  return WrittenJson{std::move(*written), std::move(share)};
}

}  // namespace veyra
