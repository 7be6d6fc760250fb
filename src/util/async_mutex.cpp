#include "src/util/async_mutex.hpp"

namespace ostrafel::util {

bool AsyncMutex::try_lock() {
  std::lock_guard lock(state_->mutex);
  if (state_->locked) return false;
  state_->locked = true;
  return true;
}

void AsyncMutex::unlock() {
  Waiter next;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) {
      state_->locked = false;
      return;
    }
    // Ownership passes straight to the first waiter: `locked` stays true.
    next = std::move(state_->queue.front().waiter);
    state_->queue.pop_front();
  }
  next(std::error_code{});
}

void AsyncMutex::cancel_wait(State& st, std::uint64_t id) {
  Waiter waiter;
  {
    std::lock_guard lock(st.mutex);
    for (auto it = st.queue.begin(); it != st.queue.end(); ++it) {
      if (it->id == id) {
        waiter = std::move(it->waiter);
        st.queue.erase(it);
        break;
      }
    }
  }
  if (waiter) waiter(asio::error::operation_aborted);
}

}  // namespace ostrafel::util
