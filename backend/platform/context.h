// Context: the deadline and cancellation that travel into a network exchange.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>

namespace platform {

// Deadline and cancellation carried into a network exchange. The default context never
// expires and is never cancelled.
struct Context {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  const std::atomic<bool>* cancelled = nullptr;
};

}  // namespace platform
