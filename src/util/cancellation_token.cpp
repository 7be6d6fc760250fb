#include "src/util/cancellation_token.hpp"

#include <vector>

namespace ostrafel::util {

void CancellationToken::fire() {
  std::map<std::uint64_t, Waiter> woken;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->fired) return;
    state_->fired = true;
    woken.swap(state_->waiters);
  }
  for (auto& [id, waiter] : woken) waiter(std::error_code{});
}

bool CancellationToken::fired() const {
  std::lock_guard lock(state_->mutex);
  return state_->fired;
}

void CancellationToken::cancel_wait(State& st, std::uint64_t id) {
  Waiter waiter;
  {
    std::lock_guard lock(st.mutex);
    auto it = st.waiters.find(id);
    if (it == st.waiters.end()) return;  // already woken by fire()
    waiter = std::move(it->second);
    st.waiters.erase(it);
  }
  waiter(asio::error::operation_aborted);
}

}  // namespace ostrafel::util
