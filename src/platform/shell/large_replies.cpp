#include "src/platform/shell/large_replies.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <map>
#include <random>
#include <utility>

namespace ostrafel::platform {
namespace {

constexpr guint kUnreadSeconds = 60;
// Text handed over per piece: a string of a few megabytes reaches the page in
// milliseconds.
constexpr std::size_t kPieceBytes = std::size_t{2} << 20;

struct KeptReply {
  std::string text;
  std::size_t sent = 0;
  gint64 touched = 0;
};

std::map<std::string, KeptReply, std::less<>>& kept() {
  static std::map<std::string, KeptReply, std::less<>> replies;
  return replies;
}

std::string fresh_name() {
  static std::random_device device;
  std::string name;
  for (int i = 0; i < 4; ++i) name += fmt::format("{:08x}", device());
  return name;
}

// Drops replies nobody has read on for a while (the page went away).
gboolean drop_unread(gpointer) {
  const gint64 now = g_get_monotonic_time();
  std::erase_if(kept(), [now](const auto& entry) { return now - entry.second.touched > kUnreadSeconds * G_USEC_PER_SEC; });
  return kept().empty() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

// Where a piece starting at `from` ends: at most kPieceBytes on, never inside
// a UTF-8 sequence (each piece becomes a string of its own).
std::size_t piece_end(const std::string& text, std::size_t from) {
  std::size_t end = std::min(text.size(), from + kPieceBytes);
  while (end < text.size() && end > from && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

}  // namespace

std::string keep_large_reply(std::string text) {
  if (kept().empty()) g_timeout_add_seconds(kUnreadSeconds, drop_unread, nullptr);
  std::string name = fresh_name();
  kept().emplace(name, KeptReply{std::move(text), 0, g_get_monotonic_time()});
  return fmt::format("{{\"pieces\":\"{}\"}}", name);
}

std::optional<ReplyPiece> next_reply_piece(std::string_view name) {
  auto found = kept().find(name);
  if (found == kept().end()) return std::nullopt;
  KeptReply& reply = found->second;
  const std::size_t from = reply.sent;
  const std::size_t end = piece_end(reply.text, from);
  ReplyPiece piece{{}, end == reply.text.size(), {}};
  if (piece.last) {
    // The whole text leaves the map with its last piece, which is read in it
    // (a kept reply is large: its bytes stay where they are when it moves).
    piece.whole = std::move(reply.text);
    kept().erase(found);
    piece.text = std::string_view(piece.whole).substr(from, end - from);
  } else {
    piece.text = std::string_view(reply.text).substr(from, end - from);
    reply.sent = end;
    reply.touched = g_get_monotonic_time();
  }
  return piece;
}

}  // namespace ostrafel::platform
