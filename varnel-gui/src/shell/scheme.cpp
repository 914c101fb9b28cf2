/*
 * Answers WebKit's requests for the page's scheme from the compiled-in resources. A request
 * reaches the static callback, which passes it to the object registered with the context; origin
 * and file name are checked there before any lookup. Each request then ends in one answer, either
 * an error through refuse() or a response carrying the policy header. Nothing is kept between
 * requests: the two strings given at construction are the only state.
 */
#include "scheme.hpp"

#include <libsoup/soup.h>
#include <spdlog/spdlog.h>

#include "resources.hpp"

namespace varnel_gui::shell {
namespace {

// A page file name as asked for: one plain name, no folders, nothing hidden.
bool is_plain_name(std::string_view name) {
  // The empty test comes first because front() needs a character. "index.html" passes, while
  // "../x", ".env" and "a/b.js" fail, so a name joined to the prefix stays in that folder.
  return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos;
}

// Finishes the request, so a caller must return right after it.
void refuse(WebKitURISchemeRequest* request, const std::string& why) {
  spdlog::warn("{}", why);
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

bool is_page_uri(const char* uri) {
  return uri != nullptr && std::string_view(uri).starts_with(kPageOrigin);
}

PageScheme::PageScheme(std::string resource_prefix, std::string csp)
    : resource_prefix_(std::move(resource_prefix)), csp_(std::move(csp)) {}

void PageScheme::register_on(WebKitWebContext* context) {
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &PageScheme::on_request, this,
                                         nullptr);
}

void PageScheme::on_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<const PageScheme*>(self)->serve(request);
}

void PageScheme::serve(WebKitURISchemeRequest* request) const {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A path without a leading slash gives an empty name, which the check below refuses.
  const std::string_view name =
      path != nullptr && path[0] == '/' ? std::string_view(path + 1) : std::string_view();
  if (!is_page_uri(uri) || !is_plain_name(name)) {
    refuse(request, fmt::format("Refused to serve {}: not a page file", uri ? uri : "(no URI)"));
    return;
  }
  GBytes* bytes = find_resource(resource_prefix_ + "/" + std::string(name));
  if (bytes == nullptr) {
    refuse(request, fmt::format("Refused to serve {}: the page has no such file", uri));
    return;
  }
  // The stream references the bytes and the response references the stream, so the unrefs at the
  // end drop only this function's own references.
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type_for(name));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", csp_.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace varnel_gui::shell
