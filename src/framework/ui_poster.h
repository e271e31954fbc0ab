// UiPoster: the one way a worker thread hands work to the UI thread.
//
// A UiPoster is a cheap, copyable handle to a UiTaskChannel, which passes each
// task to its sink (the running application's queue of the UI thread) in
// posting order and never waits for it to run. The application closes the
// channel when its event loop ends; a task posted after that is dropped on
// the posting thread, unrun. A poster keeps only the channel alive, never the
// application, so a worker that outlives the loop holds nothing of the UI.
//
// Threads: post() from any thread. close() from the owner of the sink; once
// it returns the sink is never called again.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "base/mutex.h"

namespace halvane::framework {

using UiTask = std::function<void()>;

class UiTaskChannel {
 public:
  using Sink = std::function<void(UiTask)>;
  explicit UiTaskChannel(Sink sink) : sink_(std::move(sink)) {}

  // Hands `task` to the sink; false when the channel is closed and the task
  // was dropped.
  bool post(UiTask task);
  // Waits for a post that is passing its task on, then lets the sink go.
  void close();

 private:
  // Held while a task passes to the sink, so close() cannot return while the
  // sink is in use.
  Mutex<Sink> sink_;
};

class UiPoster {
 public:
  explicit UiPoster(std::shared_ptr<UiTaskChannel> channel) : channel_(std::move(channel)) {}

  // Any thread. See UiTaskChannel::post.
  bool post(UiTask task) const { return channel_->post(std::move(task)); }

 private:
  std::shared_ptr<UiTaskChannel> channel_;
};

}  // namespace halvane::framework
