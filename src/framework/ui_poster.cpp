/*
 * UiTaskChannel: post() calls the sink under its lock, and close() empties it.
 */
#include "framework/ui_poster.h"

namespace halvane::framework {

bool UiTaskChannel::post(UiTask task) {
  auto sink = sink_.lock();
  if (!*sink) return false;
  (*sink)(std::move(task));
  return true;
}

void UiTaskChannel::close() { *sink_.lock() = nullptr; }

}  // namespace halvane::framework
