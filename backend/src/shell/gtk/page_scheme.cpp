/*
 * Serves the embedded page files through a custom URI scheme and decides which URIs belong to the
 * local origin. register_page_scheme gives WebKit the serve callback with a heap PageSource that
 * WebKit deletes along with the scheme. serve checks each request with is_local_page_uri, looks
 * its path up with serve_page_file, and answers with the body and content type or with a not-found
 * error.
 */
#include "page_scheme.hpp"

#include <string>

#include "page_files.hpp"

namespace veyra::gtk {
namespace {

struct PageSource {
  std::span<const EmbeddedFile> files;
};

void finish_not_found(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* source = static_cast<const PageSource*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_local_page_uri(uri)) return finish_not_found(request, "not a page file");
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request without a path is looked up as the empty path.
  auto page = serve_page_file(source->files, path != nullptr ? path : "");
  if (!page) return finish_not_found(request, page.error());

  // The body moves to the heap and the GBytes frees it with its last reference, so the stream can
  // outlive this call without a copy.
  auto* body = new std::vector<std::uint8_t>(std::move(page->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), +[](gpointer owned) { delete static_cast<std::vector<std::uint8_t>*>(owned); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, page->content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request keeps what it needs, so the local references are released.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

bool is_local_page_uri(std::string_view uri) {
  if (!uri.starts_with(PAGE_ORIGIN)) return false;
  const auto rest = uri.substr(PAGE_ORIGIN.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

void register_page_scheme(WebKitWebContext* context, std::span<const EmbeddedFile> files) {
  const std::string scheme(PAGE_SCHEME);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), serve, new PageSource{files}, +[](gpointer data) { delete static_cast<PageSource*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace veyra::gtk
