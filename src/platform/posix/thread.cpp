/*
 * Starts named POSIX threads and owns their handles. spawn_thread hands a heap-allocated Start
 * record to thread_main, which takes ownership of it, names the thread and runs the body. A Thread
 * can be joined at most once; a Thread that is destroyed or overwritten while still unjoined
 * detaches its thread, which then runs on unattended.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "base/panic.h"
#include "base/thread_edge.h"

namespace halvane::platform {
namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* arg) {
  // Frees the record when the thread function returns; spawn_thread gives up its own ownership
  // only after pthread_create has succeeded.
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  set_current_thread_name(start->name);
  // The system name holds at most 15 bytes. No name asked for leaves the
  // one the thread inherited alone, rather than blanking it.
  if (!start->name.empty()) {
    (void)pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  }
  // A panic ends this thread alone, never the process.
  (void)run_at_edge(start->body);
  return nullptr;
}

}  // namespace

Thread::Thread(Thread&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), started_(std::exchange(other.started_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (started_) pthread_detach(static_cast<pthread_t>(handle_));
    handle_ = std::exchange(other.handle_, 0);
    started_ = std::exchange(other.started_, false);
  }
  return *this;
}

Thread::~Thread() {
  if (started_) pthread_detach(static_cast<pthread_t>(handle_));
}

Result<void> Thread::join() {
  if (!started_) return Error::message("thread was already joined");
  // started_ is cleared before joining, so a second join reports an error even when this one
  // fails.
  started_ = false;
  int rc = pthread_join(static_cast<pthread_t>(handle_), nullptr);
  if (rc != 0) return Error::os(rc);
  return {};
}

Result<Thread> spawn_thread(const std::string& name, std::size_t stack_size,
                            std::function<void()> body) {
  auto start = std::make_unique<Start>(Start{name, std::move(body)});
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return Error::os(rc);
  // A failed stack size skips thread creation but still reaches pthread_attr_destroy below.
  rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t handle{};
  if (rc == 0) rc = pthread_create(&handle, &attr, &thread_main, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return Error::os(rc);  // `start` releases the body here
  start.release();                    // the thread owns it now
  Thread t;
  t.handle_ = static_cast<unsigned long>(handle);
  t.started_ = true;
  return t;
}

// On Linux the main thread's id equals the process id.
bool is_main_thread() { return ::gettid() == ::getpid(); }

Result<std::size_t> current_thread_stack_size() {
  pthread_attr_t attr;
  int rc = pthread_getattr_np(pthread_self(), &attr);
  if (rc != 0) return Error::os(rc);
  std::size_t size = 0;
  rc = pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0) return Error::os(rc);
  return size;
}

}  // namespace halvane::platform
