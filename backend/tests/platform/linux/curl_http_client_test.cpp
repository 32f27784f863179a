// What only the libcurl transport words or shows; what every transport must
// do is in tests/lib/http_client_test.cpp.
#include <gtest/gtest.h>

#include "http_client.hpp"
#include "test_server.hpp"

namespace veyra {
namespace {

TEST(CurlHttpClient, ARefusedCertificateIsNamedAndNothingIsServed) {
  testing::UntrustedTlsServer tls;
  HttpRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(tls.port()) + "/";
  const auto answer = send_http_request(request);
  ASSERT_FALSE(answer.has_value());
  EXPECT_NE(answer.error().message.find("certificate"), std::string::npos) << answer.error().message;
  EXPECT_EQ(tls.requests(), 0);
}

}  // namespace
}  // namespace veyra
