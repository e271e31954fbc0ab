// Figures for the health probe, the log tail and the script literal.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <thread>

#include "supervisor/health_probe.h"
#include "supervisor/log_tail.h"
#include "supervisor/script_literal.h"

// Heap accounting for the memory figure: live bytes and their peak since the
// last reset.
namespace {
// Running total of malloc_usable_size over the live blocks counted by the replaced operator new
// and delete, so it can exceed the bytes requested; g_peak holds the highest total since it was
// last stored into.
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

// Adds the block's usable size, then raises g_peak with a compare-exchange loop: on failure
// compare_exchange_weak reloads peak, so the loop ends once this total is stored or another thread
// has already recorded one at least as high.
void note_alloc(void* p) {
  if (p == nullptr) return;
  long long now = g_live += static_cast<long long>(malloc_usable_size(p));
  long long peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
// Subtracts the same usable size that note_alloc added, so each block's bytes cancel out on
// release.
void note_free(void* p) {
  if (p != nullptr) g_live -= static_cast<long long>(malloc_usable_size(p));
}
}  // namespace

// A zero-byte request becomes malloc(1) so each call still returns a distinct non-null pointer,
// and a failed malloc throws bad_alloc instead of returning null.
void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
void operator delete(void* p) noexcept {
  note_free(p);
  std::free(p);
}
// Sized deletes forward to the unsized one, so their blocks are subtracted too.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using halvane::supervisor::HealthProbe;

// sin_port stays zero from the value initialisation, so bind lets the kernel choose a free
// loopback port; getsockname reads it back in network byte order.
uint16_t bind_loopback(int fd) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// The socket is bound but never listens, so a connection to its port is refused at once; keeping
// fd open until the end holds the port so nothing else takes it.
void BM_ProbeClosedPort(benchmark::State& state) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const uint16_t port = bind_loopback(fd);  // bound, not listening: refused
  for (auto _ : state) {
    if (halvane::supervisor::probe_engine(port) != HealthProbe::NoAnswer) {
      state.SkipWithError("expected NoAnswer");
      break;
    }
  }
  ::close(fd);
  state.SetLabel("goal: median under 1 ms");
}
BENCHMARK(BM_ProbeClosedPort)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The server thread answers every accepted connection with one fixed HTTP 200 reply after a single
// recv, then closes it.
void BM_ProbeHealthyListener(benchmark::State& state) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const uint16_t port = bind_loopback(listener);
  ::listen(listener, 64);
  std::atomic<bool> stop{false};
  std::thread server([&] {
    const std::string reply =
        "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n"
        "{\"ok\":true,\"version\":\"1.4.2\",\"site\":\"Main\"}";
    char buf[512];
    while (!stop) {
      pollfd p{listener, POLLIN, 0};
      // The 50 ms poll timeout lets the thread see stop within about 50 ms; a blocking accept
      // would keep join from returning.
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ::recv(fd, buf, sizeof buf, 0);
      ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(fd);
    }
  });
  for (auto _ : state) {
    if (halvane::supervisor::probe_engine(port) != HealthProbe::Healthy) {
      state.SkipWithError("expected Healthy");
      break;
    }
  }
  // The thread is joined before the listener is closed, so it never polls a closed descriptor.
  stop = true;
  server.join();
  ::close(listener);
}
BENCHMARK(BM_ProbeHealthyListener)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A 1 GiB engine.log: a sparse start (as long as any real log) and a
// megabyte of real lines at its end.
class BigLog {
 public:
  BigLog() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "halvane-bench-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    const auto path = dir_ / "engine.log";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::string lines;
    // Appends numbered lines until at least 1 MiB is built; the last line may run past 1 << 20.
    for (int i = 0; lines.size() < (1 << 20); ++i) {
      lines += "2026-12-14 06:00:00,000 INFO engine.camera[" + std::to_string(i) +
               "] frame analysed in 41 ms, 0 alerts\r\n";
    }
    // ftruncate leaves everything before the real lines as a hole that reads as zeros, and pwrite
    // places the lines so the file ends at exactly 1 << 30 bytes.
    const off_t size = (off_t{1} << 30);
    ::ftruncate(fd, size - static_cast<off_t>(lines.size()));
    ::pwrite(fd, lines.data(), lines.size(), size - static_cast<off_t>(lines.size()));
    ::close(fd);
  }
  // Removes the temporary folder together with the log.
  ~BigLog() { std::filesystem::remove_all(dir_); }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// The 1 GiB file and folder are made before the timed loop, so only read_log_tail is timed.
void BM_ReadLogTailOf1GiB(benchmark::State& state) {
  BigLog log;
  auto folder = halvane::platform::Folder::open_private(log.dir());
  if (!folder) {
    state.SkipWithError(folder.error().text.c_str());
    return;
  }
  long long peak = 0;
  for (auto _ : state) {
    // Resetting g_peak to the live total drops peaks from setup and earlier iterations, so g_peak
    // minus base is this call's heap growth; peak keeps the largest over iterations.
    g_peak = g_live.load();
    const long long base = g_live.load();
    std::string tail = halvane::supervisor::read_log_tail(*folder);
    benchmark::DoNotOptimize(tail);
    if (tail.empty()) {
      state.SkipWithError("empty tail");
      break;
    }
    peak = std::max(peak, g_peak.load() - base);
  }
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
  state.SetLabel("goal: under 10 ms and 1 MiB");
}
BENCHMARK(BM_ReadLogTailOf1GiB)->Unit(benchmark::kMillisecond);

// The report mixes backslashes, quotes, CR, LF, tab and non-ASCII bytes, then resize pads or cuts
// it to exactly 4096 bytes.
void BM_JsStringLiteralOf4KiBReport(benchmark::State& state) {
  std::string report =
      "The engine stopped (exit code: 1).\nLog: C:\\Users\\Ana\\AppData\\Roaming\\"
      "com.halvane.desktop\\engine.log\n\n";
  for (int i = 0;; ++i) {
    const std::string line =
        "2026-12-14 06:00:0" + std::to_string(i % 10) +
        " ERROR camera \"Gate\" failed: C:\\clips\\gate.mp4 \xE2\x80\x94 retry\r\n\t";
    if (report.size() + line.size() > 4096) break;
    report += line;
  }
  report.resize(4096, '.');
  for (auto _ : state) {
    std::string literal = halvane::supervisor::js_string_literal(report);
    benchmark::DoNotOptimize(literal);
  }
  // Counts 4096 bytes per iteration, the fixed input size, so throughput is reported.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
  state.SetLabel("goal: under 20 us");
}
BENCHMARK(BM_JsStringLiteralOf4KiBReport)->Unit(benchmark::kMicrosecond);

}  // namespace

// The benchmark library's own allocations also pass through the replaced operator new, which is
// why heap growth is measured against base.
BENCHMARK_MAIN();
