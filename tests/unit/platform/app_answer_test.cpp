/*
 * Runs app requests and navigations against a page of two files held in memory, and compares each
 * outcome with a table of cases. A request goes through answer_app_request with kPage, whose two
 * functions look up a file and name its type. The answer is then checked field by field: status,
 * file pointer, content type and body. Headers are built from the answer's content type by
 * app_answer_headers, so both request tests make that call as well. The navigation test uses none
 * of this: it gets the page address once and hands it to judge_navigation with each case.
 */
#include "src/platform/app_answer.hpp"
#include "src/platform/app_navigation.hpp"
#include "src/platform/embedded/content_policy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace ostrafel::platform {
namespace {

constexpr unsigned char kIndex[] = "<!doctype html><title>Ostrafel</title>";
constexpr unsigned char kScript[] = "export {};";
// Each size leaves out the NUL that ends a string literal, so a served body equals the plain text.
// The order matters too: the cases below name the script as kFiles[0] and the page as kFiles[1].
constexpr std::array<EmbeddedFile, 2> kFiles{{
    {"/assets/app.js", kScript, sizeof kScript - 1},
    {"/index.html", kIndex, sizeof kIndex - 1},
}};

// Matches the path exactly and returns a pointer into kFiles, which lets a test tell by address
// which entry was served. It decodes nothing, so a path that still holds %69 finds no file here.
const EmbeddedFile* find(std::string_view path) {
  auto it = std::find_if(kFiles.begin(), kFiles.end(), [&](const EmbeddedFile& f) { return f.path_view() == path; });
  return it == kFiles.end() ? nullptr : &*it;
}

// Whatever does not end in .html counts as JavaScript, which is enough for two files. A refusal
// must not get its type from here, since it is expected to be text/plain.
std::string_view type_of(std::string_view path) {
  return path.ends_with(".html") ? "text/html; charset=utf-8" : "text/javascript; charset=utf-8";
}

constexpr AppFiles kPage{find, type_of};

// Everything the answer hands to the web view: status, headers and body.
std::string whole_answer(const AppAnswer& answer) {
  std::string text = std::to_string(answer.status) + "\n";
  // The "name: value" form is the one the refusal test searches for when it looks for the policy.
  for (const auto& [name, value] : app_answer_headers(answer.content_type)) text += std::string(name) + ": " + std::string(value) + "\n";
  text.append(answer.body.begin(), answer.body.end());
  return text;
}

TEST(AppAnswer, PageFilesAreServedWithTheirTypeAndThePolicy) {
  struct Case {
    const char* path;
    const EmbeddedFile* file;
    std::string_view type;
  };
  // %69 is the letter i, so the second path decodes to /index.html and must give the very same
  // entry as the first.
  const Case cases[] = {
      {"/index.html", &kFiles[1], "text/html; charset=utf-8"},
      {"/%69ndex.html", &kFiles[1], "text/html; charset=utf-8"},
      {"/assets/app.js", &kFiles[0], "text/javascript; charset=utf-8"},
  };
  for (const auto& c : cases) {
    const AppAnswer answer = answer_app_request("main", c.path, kPage);
    EXPECT_EQ(answer.status, 200u) << c.path;
    EXPECT_EQ(answer.file, c.file) << c.path;
    EXPECT_EQ(answer.content_type, c.type) << c.path;
    // The view takes its length from the body, so one byte too many, such as a trailing NUL, would
    // fail the comparison.
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(answer.body.data()), answer.body.size()),
              c.file->path_view() == "/index.html" ? std::string_view("<!doctype html><title>Ostrafel</title>")
                                                  : std::string_view("export {};"))
        << c.path;
    const auto headers = app_answer_headers(answer.content_type);
    EXPECT_NE(std::find(headers.begin(), headers.end(),
                        std::pair<std::string_view, std::string_view>{"Content-Security-Policy", kContentSecurityPolicy}),
              headers.end());
  }
}

TEST(AppAnswer, RefusalsAreAFixedTextThatCarriesNothingOfTheRequest) {
  struct Case {
    const char* what;
    std::string_view host;
    std::string_view path;
    const char* telltale;  // request text that must not come back
  };
  // Several paths would reach a real file if they were tidied up or cut short:
  // /assets/../index.html resolves to /index.html, and so does the NUL case if reading stops at
  // the NUL. That case gives its length, 11 + 1 + 11 = 23, because a view made from the bare
  // literal would end at the NUL. The last case has a good path, so only its host can cause the
  // refusal.
  const Case cases[] = {
      {"markup that names no file", "main",
       "/%3Cimg%20src=x%20onerror=%22window.webkit.messageHandlers.bridge.postMessage(1)%22%3E", "onerror"},
      {"the same markup unencoded", "main", "/<img src=x onerror=\"alert(1)\">", "onerror"},
      {"an unknown file", "main", "/nothing-here-at-all.js", "nothing-here"},
      {"an encoded NUL", "main", "/index.html%00<b>tail</b>", "tail"},
      {"a NUL", "main", std::string_view("/index.html\0<b>tail</b>", 23), "tail"},
      {"a dot segment", "main", "/assets/../index.html", ".."},
      {"an encoded dot segment", "main", "/assets/%2e%2e/index.html", "assets"},
      {"an encoded slash", "main", "/assets%2f..%2findex.html", "assets"},
      {"a trailing slash", "main", "/index.html/", "index"},
      {"another host", "elsewhere<script>", "/index.html", "elsewhere"},
  };
  for (const auto& c : cases) {
    const AppAnswer answer = answer_app_request(c.host, c.path, kPage);
    EXPECT_EQ(answer.status, 404u) << c.what;
    EXPECT_EQ(answer.file, nullptr) << c.what;
    EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8") << c.what;
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(answer.body.data()), answer.body.size()),
              kAppNotFoundText)
        << c.what;
    // Searching the headers along with the body also catches request text that comes back in a
    // header.
    const std::string whole = whole_answer(answer);
    EXPECT_EQ(whole.find(c.telltale), std::string::npos) << c.what << ": " << whole;
    EXPECT_NE(whole.find(std::string("Content-Security-Policy: ") + std::string(kContentSecurityPolicy)),
              std::string::npos)
        << c.what;
  }
}

TEST(AppNavigation, OnlyThePageItselfLoadsInTheWindow) {
  // The cases below spell this address out, so the test stops here if it differs.
  const std::string page = app_page_address("index.html");
  ASSERT_EQ(page, "app://main/index.html");
  struct Case {
    const char* uri;
    bool new_window;
    NavigationVerdict verdict;
  };
  const Case cases[] = {
      {"app://main/index.html", false, NavigationVerdict::allow},
      {"app://main/index.html", true, NavigationVerdict::refuse},
      {"app://main/%3Cimg%20src=x%20onerror=%22x%22%3E", false, NavigationVerdict::refuse},
      {"app://main/", false, NavigationVerdict::refuse},
      {"app://main/index.html?second", false, NavigationVerdict::refuse},
      {"app://main/index.html#top", false, NavigationVerdict::refuse},
      {"app://main/assets/app.js", false, NavigationVerdict::refuse},
      {"app://elsewhere/index.html", false, NavigationVerdict::refuse},
      {"APP://main/index.html", false, NavigationVerdict::refuse},
      {"https://example.com/", false, NavigationVerdict::refuse},
      {"file:///etc/passwd", false, NavigationVerdict::refuse},
      {"about:blank", false, NavigationVerdict::refuse},
      {"blob:app://main/2f1c", false, NavigationVerdict::download},
      {"blob:app://main/2f1c", true, NavigationVerdict::download},
      // Only the page's own blobs: data: addresses, blobs of other origins.
      {"data:text/csv,a%2Cb", true, NavigationVerdict::refuse},
      {"data:text/csv,a%2Cb", false, NavigationVerdict::refuse},
      {"DATA:text/html,<p>x</p>", false, NavigationVerdict::refuse},
      {"blob:null/2f1c", false, NavigationVerdict::refuse},
      {"blob:app://elsewhere/2f1c", false, NavigationVerdict::refuse},
      {"blob:https://example.com/2f1c", false, NavigationVerdict::refuse},
      {"blob:app://main.example/2f1c", false, NavigationVerdict::refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judge_navigation(c.uri, c.new_window, page), c.verdict) << c.uri << (c.new_window ? " (new window)" : "");
  }
}

}  // namespace
}  // namespace ostrafel::platform
