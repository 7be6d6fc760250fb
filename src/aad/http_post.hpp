#pragma once
// One blocking HTTPS form post with libcurl, for the token endpoint: bounded
// in time and reply size, redirects followed only to HTTPS, and stoppable from
// another thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>

namespace ostrafel::aad {

struct FormPost {
  std::string url;
  std::string body;         // already form-encoded
  std::string ca_file;      // empty: the system's certificate store
  bool allow_plain_http = false;  // for a loopback test authority only
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds total_timeout{120'000};
  std::size_t max_reply_bytes = 1 << 20;
};

struct FormReply {
  long status = 0;
  std::string body;  // raw bytes
};

// Where a failed post stopped: before the final reply's head arrived
// (sending), or while its body was read.
enum class PostStage { Sending, ReadingBody };
struct PostFailure {
  PostStage stage = PostStage::Sending;
  std::string text;  // "error sending request for url (...)" and the like
};

// Performs the post; `stop` set from another thread ends it early.
std::expected<FormReply, PostFailure> perform_form_post(const FormPost& post, const std::atomic<bool>& stop);

}  // namespace ostrafel::aad
