#pragma once
// Large bridge replies, handed to the page in pieces it reads as they come.
//
// A reply value crosses from the shell to the page as one script string,
// made, copied and read again on both processes' main threads at once: for a
// reply of tens of megabytes that holds the window for seconds. So a reply of
// at least `kLargeReplyBytes` is kept here instead, and the page is answered
// with the small text {"pieces":"{name}"}. The page then asks for the pieces
// one at a time (the command `reply_piece` with {"name": …}); each piece is
// handed to the page's `kReplyPieceCall` (name, text, whether it is the
// last) as a call's arguments, never as script text, and the command's
// answer follows once that call has run. Each name is a fresh
// random one; a reply nobody reads on is dropped after a minute. Main thread
// only.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ostrafel::platform {

inline constexpr std::size_t kLargeReplyBytes = std::size_t{1} << 20;
// How the page's message asking for a piece begins: {"cmd":"reply_piece","args":{"name":…}}.
inline constexpr std::string_view kReplyPieceMessageStart = R"({"cmd":"reply_piece",)";
// The body of the function the shell calls with the arguments `name`, `text` and `last` (1 or 0).
inline constexpr std::string_view kReplyPieceCall = "__ostrafelReplyPiece(name, text, last === 1); return null;";

// Keeps `text` and answers the page's small text naming it.
std::string keep_large_reply(std::string text);

struct ReplyPiece {
  // The piece's text, inside the kept reply (or `whole`, after the last
  // piece): good until the main loop runs again.
  std::string_view text;
  bool last = false;
  std::string whole;  // the reply's whole text, handed over with its last piece
};

// The next piece of the reply `name`, or nothing when there is no such reply
// (unknown, all read, or dropped). The reply is forgotten once its last
// piece is taken.
std::optional<ReplyPiece> next_reply_piece(std::string_view name);

}  // namespace ostrafel::platform
