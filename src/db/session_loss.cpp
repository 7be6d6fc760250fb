/*
 * Keeps what each generation of a session lost and puts it into words. report() merges losses into
 * the current generation's record, lost_for() reads a record, and answered() moves on to the next
 * generation; one mutex guards them all.
 */
#include "src/db/session_loss.hpp"

#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrafel::db {

std::string SessionState::describe() const {
  static constexpr std::array<std::pair<Bit, std::string_view>, 10> kNames{{
      {transaction, "an open transaction"},
      {autocommit_off, "autocommit switched off"},
      {settings, "SET values"},
      {temporary_tables, "temporary tables"},
      {variables, "session variables"},
      {database, "the database chosen with USE"},
      {prepared, "prepared statements"},
      {cursors, "cursors kept open"},
      {listening, "LISTEN registrations"},
      {locks, "session locks"},
  }};
  std::vector<std::string_view> held;
  for (const auto& [bit, name] : kNames) {
    if (has(bit)) held.push_back(name);
  }
  if (has(unknown)) held.push_back(held.empty() ? "whatever its statements set" : "whatever else its statements set");
  std::string out;
  for (std::size_t i = 0; i < held.size(); ++i) {
    // Three entries read "a, b and c": i = 1 adds a comma, i = 2 is the last and adds "and".
    if (i > 0) out += i + 1 == held.size() ? " and " : ", ";
    out += held[i];
  }
  return out;
}

SessionLoss::Generation SessionLoss::generation() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void SessionLoss::report(LostSession lost) {
  // An empty record would let answered() end a generation that lost nothing.
  if (!lost) return;
  std::lock_guard lock(mutex_);
  // The current generation has the highest key, so trimming from the front never drops this
  // record.
  LostSession& kept = lost_[current_];
  kept.held.add(lost.held);
  kept.ending_transaction = kept.ending_transaction || lost.ending_transaction;
  while (lost_.size() > kGenerationsKept) lost_.erase(lost_.begin());
}

LostSession SessionLoss::lost_for(Generation generation) const {
  std::lock_guard lock(mutex_);
  if (auto it = lost_.find(generation); it != lost_.end()) return it->second;
  // Every generation before the current one ended with a loss; one whose
  // record was let go held something nobody can name any more.
  if (generation < current_) return LostSession{.held = SessionState::unknown};
  return {};
}

void SessionLoss::answered(Generation generation) {
  std::lock_guard lock(mutex_);
  // Two runs of generation 3 may both answer: the first moves current_ to 4, the second changes
  // nothing. Moving on again would make lost_for(4) report an unknown loss.
  if (generation != current_ || !lost_.contains(generation)) return;
  ++current_;
}

}  // namespace ostrafel::db
