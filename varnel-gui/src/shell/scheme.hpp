#pragma once
// The page's own URI scheme: serves the embedded page files from GResource with the content
// security policy as a response header. Nothing else is served and nothing comes from the
// network.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace varnel_gui::shell {

inline constexpr std::string_view kPageScheme = "varnel";
// Every page file lives under this origin; the bridge trusts only pages from it.
inline constexpr std::string_view kPageOrigin = "varnel://app/";

// Whether `uri` names a document of the application's own page.
bool is_page_uri(const char* uri);

class PageScheme {
 public:
  // `resource_prefix` is the GResource folder of the page files; `csp` goes with each of them.
  PageScheme(std::string resource_prefix, std::string csp);

  // Serves the scheme in `context`. GTK thread; this object must outlive the context.
  void register_on(WebKitWebContext* context);

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self);
  void serve(WebKitURISchemeRequest* request) const;

  std::string resource_prefix_;
  std::string csp_;
};

}  // namespace varnel_gui::shell
