// Runs a call on a thread of its own, for the thread rules' tests.
#pragma once

#include <string>
#include <thread>

#include "base/panic.h"

namespace halvane::test {

// What `call` panicked with on a thread of its own; empty when it did not.
template <typename F>
std::string panic_text_off_thread(const F& call) {
  std::string text;
  std::thread([&] {
    try {
      call();
    } catch (const Panic& p) {
      text = p.what();
    }
  }).join();
  return text;
}

}  // namespace halvane::test
