#include "src/util/runtime.hpp"

#include <algorithm>

namespace ostrafel::util {

Runtime::Runtime(unsigned worker_threads, unsigned blocking_threads)
    : work_(asio::make_work_guard(io_)), blocking_(std::max(1u, blocking_threads)) {
  if (worker_threads == 0) worker_threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  workers_.reserve(worker_threads);
  for (unsigned i = 0; i < worker_threads; ++i) {
    workers_.emplace_back([this] { io_.run(); });
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  work_.reset();
  io_.stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  workers_.clear();
  blocking_.stop();
  blocking_.join();
}

}  // namespace ostrafel::util
