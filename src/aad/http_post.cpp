#include "src/aad/http_post.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

namespace ostrafel::aad {
namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

struct Transfer {
  const FormPost* post;
  const std::atomic<bool>* stop;
  FormReply reply;
  long head_status = 0;
  bool final_head_done = false;  // the head of the reply that is not followed further
  bool saw_redirect = false;
  bool too_large = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    const auto space = line.find(' ');
    t->head_status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
  } else if (line == "\r\n" || line == "\n") {
    if (t->head_status >= 300 && t->head_status < 400) {
      t->saw_redirect = true;
    } else if (t->head_status >= 200) {
      t->final_head_done = true;
    }
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->final_head_done) return n;  // the body of a redirect reply
  if (t->reply.body.size() + n > t->post->max_reply_bytes) {
    t->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  t->reply.body.append(data, n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* t = static_cast<Transfer*>(user);
  return t->stop->load() ? 1 : 0;
}

}  // namespace

std::expected<FormReply, PostFailure> perform_form_post(const FormPost& post, const std::atomic<bool>& stop) {
  init_curl_once();
  const auto failure = [&](PostStage stage, std::string_view phrase) {
    return std::unexpected(PostFailure{stage, fmt::format("{} for url ({})", phrase, post.url)});
  };
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return failure(PostStage::Sending, "builder error");
  CURL* h = easy.get();

  Transfer t{&post, &stop, {}};
  curl_easy_setopt(h, CURLOPT_URL, post.url.c_str());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, post.body.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post.body.size()));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, post.allow_plain_http ? "http,https" : "https");
  // A redirect must not carry a refresh token or a code off HTTPS.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(post.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(post.total_timeout.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!post.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, post.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  const CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OK) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.reply.status);
    return std::move(t.reply);
  }
  if (t.final_head_done) return failure(PostStage::ReadingBody, "error decoding response body");
  if (rc == CURLE_URL_MALFORMAT) return failure(PostStage::Sending, "builder error");
  if (t.saw_redirect && (rc == CURLE_TOO_MANY_REDIRECTS || rc == CURLE_UNSUPPORTED_PROTOCOL)) {
    return failure(PostStage::Sending, "error following redirect");
  }
  return failure(PostStage::Sending, "error sending request");
}

}  // namespace ostrafel::aad
