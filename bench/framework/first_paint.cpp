// Process start to the splash page's first paint: a program on the
// framework (the probe program, which opens the splash page from the
// embedded assets like the product) against a minimal GTK + WebKitGTK
// program showing the same page from the splash/ folder, on two floors: the
// matched floor draws as halvane does on this machine (the goal's yardstick),
// the other keeps WebKit's defaults, so that the gap between them shows what
// halvane's drawing choice is worth rather than hiding halvane's own cost.
// Each run starts the program on a private Xvfb and watches one pixel of the
// window until it turns the page's background colour. Prints the medians and
// their ratios (goal: at most 1.10 against the matched floor).
//
//   bench_first_paint <framework program> <minimal program> <splash folder> [runs]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/files.h"
#include "support/x_server.h"

using namespace std::chrono_literals;
using halvane::test::Child;
using halvane::test::TempDir;
using halvane::test::XServer;

namespace {

constexpr unsigned long kBackground = 0x1d242a;

// Milliseconds from the start of `argv` until the pixel at (20, 20) shows
// the page background; negative when it never does.
double time_to_first_paint(Display* display, const std::string& display_name,
                           const std::vector<std::string>& argv, const std::string& home,
                           std::map<std::string, std::string> env) {
  Window root = DefaultRootWindow(display);
  auto start = std::chrono::steady_clock::now();
  env.insert({{"DISPLAY", display_name},
              {"XDG_CACHE_HOME", home + "/cache"},
              {"XDG_DATA_HOME", home + "/data"},
              {"XDG_CONFIG_HOME", home + "/config"},
              {"HOME", home},
              {"NO_AT_BRIDGE", "1"},
              {"WAYLAND_DISPLAY", ""}});
  Child child(argv, env, home + "/stderr.txt");
  double ms = -1;
  while (std::chrono::steady_clock::now() - start < 30s) {
    XImage* image = XGetImage(display, root, 20, 20, 1, 1, AllPlanes, ZPixmap);
    unsigned long pixel = image ? XGetPixel(image, 0, 0) & 0xffffff : 0;
    if (image) XDestroyImage(image);
    if (pixel == kBackground) {
      ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
               .count();
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  child.signal(SIGTERM);
  child.wait(10s);
  // Let the screen go back to the root's colour before the next run.
  while (true) {
    XImage* image = XGetImage(display, root, 20, 20, 1, 1, AllPlanes, ZPixmap);
    unsigned long pixel = image ? XGetPixel(image, 0, 0) & 0xffffff : 0;
    if (image) XDestroyImage(image);
    if (pixel != kBackground) break;
    std::this_thread::sleep_for(5ms);
  }
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <framework program> <minimal program> <splash folder> [runs]\n",
                 argv[0]);
    return 2;
  }
  int runs = argc > 4 ? std::atoi(argv[4]) : 9;
  std::string splash_url =
      "file://" + std::filesystem::canonical(std::string(argv[3]) + "/index.html").string();
  TempDir dir;
  XServer x(dir / "xvfb.log", "1600x1000x24");
  if (!x.ok()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  Display* display = XOpenDisplay(x.display().c_str());
  if (!display) {
    std::fprintf(stderr, "cannot open %s\n", x.display().c_str());
    return 1;
  }
  struct Subject {
    const char* name;
    std::vector<std::string> argv;
    // The defaults floor must not inherit a DMA-BUF choice from the caller.
    std::map<std::string, std::string> env;
    std::string home;
    std::vector<double> ms;
  };
  Subject subjects[] = {
      {"program on the framework", {argv[1]}, {}, dir.path().string() + "/framework", {}},
      {"minimal, matched",
       {argv[2], "--matched", splash_url},
       {},
       dir.path().string() + "/matched",
       {}},
      {"minimal, WebKit defaults",
       {argv[2], splash_url},
       {{"WEBKIT_DISABLE_DMABUF_RENDERER", ""}},
       dir.path().string() + "/defaults",
       {}},
  };
  for (auto& s : subjects) std::filesystem::create_directories(s.home);

  // One warm-up run each (caches, shared libraries), then in turn.
  for (auto& s : subjects) time_to_first_paint(display, x.display(), s.argv, s.home, s.env);
  for (int i = 0; i < runs; ++i) {
    for (auto& s : subjects) {
      s.ms.push_back(time_to_first_paint(display, x.display(), s.argv, s.home, s.env));
    }
  }
  XCloseDisplay(display);
  for (const auto& s : subjects) {
    if (std::any_of(s.ms.begin(), s.ms.end(), [](double v) { return v < 0; })) {
      std::fprintf(stderr, "a run of %s never painted the page\n", s.name);
      return 1;
    }
  }
  double f = median(subjects[0].ms), matched = median(subjects[1].ms),
         defaults = median(subjects[2].ms);
  std::printf("first paint of the splash page, median of %d runs\n", runs);
  for (const auto& s : subjects) std::printf("  %-34s: %8.1f ms\n", s.name, median(s.ms));
  std::printf("  %-34s: %8.3f (goal: at most 1.10) %s\n", "ratio to minimal, matched", f / matched,
              f / matched <= 1.10 ? "met" : "MISSED");
  std::printf("  %-34s: %8.3f (for comparison, no goal)\n", "ratio to minimal, WebKit defaults",
              f / defaults);
  return 0;
}
