#pragma once
// Waits for a condition that another thread makes true, with room for a loaded machine.

#include <chrono>
#include <thread>

namespace tessivane::updater {

template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tessivane::updater
