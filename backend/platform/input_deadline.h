// The input deadline: a request that has not arrived in time gets a fixed answer and the run ends.
#pragma once

#include <chrono>
#include <string_view>

namespace platform {

// Starts a one-shot timer of `after`. Should it run out before disarmInputDeadline(), `answer` is
// written to standard output and the process ends at once, with status 0, or 1 when the answer
// cannot be written. `answer` must live as long as the process (a literal). False when no timer
// could be set. On Linux a timer costs one system call or two, where a thread would cost far
// more: every run starts one. Windows has no timer without a thread.
bool armInputDeadline(std::chrono::milliseconds after, std::string_view answer);

// Stops the timer. A timer that has already run out ends the process all the same.
void disarmInputDeadline();

}  // namespace platform
