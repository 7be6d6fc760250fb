#pragma once
// The app:// scheme: the embedded page files, served to the web view with
// their MIME types and the content-security policy; and which document of
// the web view is the program's own page.

#include "src/platform/app_answer.hpp"

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace ostrafel::platform {

// Registers the scheme on `context` (as a secure one) before any page loads.
void register_app_scheme(WebKitWebContext* context);

// Finishes `request` with a response of `status` whose body is `body` (`size`
// bytes), with the headers every answer of the scheme carries.
void finish_app_request(WebKitURISchemeRequest* request, unsigned status, std::string_view content_type,
                        GInputStream* body, gint64 size);

// From now on `view` follows which document its top frame has committed to;
// its own page is the one at `page_address`, and no other.
void follow_app_page(WebKitWebView* view, std::string page_address);

// The address of `view`'s own page (empty before follow_app_page).
std::string_view app_page_address_of(WebKitWebView* view);

// Whether the document `view` shows is the program's own page: the one its
// top frame committed to last has exactly the page's address. The message
// handlers answer no other. (WebKitGTK does not tell which frame posted a
// message; the content policy admits no frames, so the page's main frame is
// the only one there is.)
bool showing_app_page(WebKitWebView* view);

}  // namespace ostrafel::platform
