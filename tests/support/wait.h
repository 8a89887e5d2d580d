// Waiting for a condition instead of sleeping a fixed time: a test that
// waits for what it expects is as fast as the system allows and, on a slow
// or loaded machine, still passes as long as the deadline holds.
#pragma once

#include <chrono>
#include <thread>
#include <utility>

namespace oak::testing {

// Polls `condition` every `interval` until it holds or `timeout` has
// passed; whether it held. The condition is checked once more at the
// deadline, so a timeout of zero checks it exactly once.
template <class Condition>
bool waitUntil(Condition&& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10),
               std::chrono::milliseconds interval = std::chrono::milliseconds(2)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(interval);
  }
  return static_cast<bool>(condition());
}

// The same with the timeout in seconds.
template <class Condition>
bool waitUntil(Condition&& condition, double seconds) {
  return waitUntil(std::forward<Condition>(condition),
                   std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds)));
}

}  // namespace oak::testing
