// The program as a user meets it, measured against a minimal GTK + WebKitGTK
// program that loads the same engine page:
//   1. process start to the engine's interface shown, with an engine that
//      already answers (goal: under 400 ms);
//   2. idle cost in the tray with a watched engine over a quiet period (goal:
//      under 50 ms of CPU in all, at most one wake-up a second from the
//      program's own threads);
//   3. memory of the program's process while it shows the engine's interface
//      (goal: at most 1.10 times the minimal program's);
//   4. a later launch, from its start to its exit with 0 once it has handed
//      over to the running instance, against /bin/true started the same way
//      (goal: under 50 ms).
// Everything runs on a private Xvfb and session bus; run it in a network
// namespace of its own (the engine ports are fixed), as the bench target does.
//
//   shell_bench <halvane> <minimal webview> <fake engine> <desktop services>
//               [runs] [idle seconds]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr unsigned long kEnginePage = 0xf4f6f8;  // the fake engine's background
std::vector<std::string> g_env;

pid_t spawn(const std::vector<std::string>& argv, const fs::path& log,
            std::vector<std::string> extra_env = {}) {
  std::vector<std::string> env = g_env;
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    execvpe(a[0], a.data(), e.data());
    _exit(127);
  }
  return pid;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool wait_for(const std::function<bool()>& f, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

unsigned long pixel(Display* d, int x, int y) {
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  unsigned long p = image ? XGetPixel(image, 0, 0) & 0xffffff : 0;
  if (image) XDestroyImage(image);
  return p;
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  auto end = Clock::now() + 10s;
  while (Clock::now() < end) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(5ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Milliseconds from the start of the process until the engine page shows.
double time_to_engine(Display* d, const std::vector<std::string>& argv, const fs::path& log,
                      pid_t* keep = nullptr) {
  auto start = Clock::now();
  pid_t pid = spawn(argv, log);
  double ms = -1;
  if (wait_for([&] { return pixel(d, 20, 20) == kEnginePage; }, 30s)) {
    ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  if (keep) {
    *keep = pid;
    return ms;
  }
  stop(pid);
  wait_for([&] { return pixel(d, 20, 20) != kEnginePage; }, 10s);
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct ThreadSample {
  std::string name;
  long switches = 0;
  double cpu_ms = 0;
};

double stat_cpu_ms(const fs::path& stat_file) {
  std::string stat = slurp(stat_file);
  if (stat.rfind(')') == std::string::npos) return 0;
  std::istringstream in(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> f;
  for (std::string w; in >> w;) f.push_back(w);
  if (f.size() < 13) return 0;
  // utime and stime: fields 14 and 15, at 11 and 12 after the name.
  return (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) * 1000.0 / sysconf(_SC_CLK_TCK);
}

// Per thread: name and voluntary + involuntary context switches.
std::map<std::string, ThreadSample> threads_of(pid_t pid) {
  std::map<std::string, ThreadSample> out;
  for (auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::string status = slurp(t.path() / "status");
    ThreadSample s;
    std::istringstream in(status);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Name:", 0) == 0) s.name = line.substr(6);
      if (line.find("ctxt_switches:") != std::string::npos) {
        s.switches += std::atol(line.substr(line.find(':') + 1).c_str());
      }
    }
    s.cpu_ms = stat_cpu_ms(t.path() / "stat");
    out[t.path().filename()] = s;
  }
  return out;
}

double cpu_ms(pid_t pid) { return stat_cpu_ms("/proc/" + std::to_string(pid) + "/stat"); }

long rss_kib(pid_t pid) {
  std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.substr(6).c_str());
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: %s <halvane> <minimal webview> <fake engine> <desktop services> "
                 "[runs] [idle seconds]\n",
                 argv[0]);
    return 2;
  }
  const int runs = argc > 5 ? std::atoi(argv[5]) : 7;
  const int idle_seconds = argc > 6 ? std::atoi(argv[6]) : 60;
  char tmpl[] = "/tmp/halvane-shell-bench-XXXXXX";
  fs::path root = mkdtemp(tmpl);
  for (auto d : {"install/engine/_internal/halvane/templates", "install/ui", "install/models",
                 "data", "config", "home", "runtime", "engine-data"}) {
    fs::create_directories(root / d);
  }
  chmod((root / "runtime").c_str(), 0700);
  fs::copy_file(argv[1], root / "install/halvane");
  fs::copy_file(argv[3], root / "install/engine/halvane-engine");
  std::ofstream(root / "install/engine/_internal/halvane/templates/general.yaml")
      << "models: ../models/\n";

  // X server and session bus of our own.
  std::string xfile = (root / "display").string();
  pid_t x = spawn(
      {"/bin/sh", "-c", "exec Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>" + xfile},
      root / "xvfb.log");
  if (!wait_for([&] { return slurp(xfile).find('\n') != std::string::npos; }, 20s)) return 1;
  std::string display = ":" + slurp(xfile).substr(0, slurp(xfile).find('\n'));
  std::string bus = "unix:path=" + (root / "bus").string();
  pid_t dbus = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus},
                     root / "dbus.log");
  if (!wait_for([&] { return fs::exists(root / "bus"); }, 20s)) return 1;
  g_env = {"PATH=/usr/local/bin:/usr/bin:/bin",
           "HOME=" + (root / "home").string(),
           "DISPLAY=" + display,
           "DBUS_SESSION_BUS_ADDRESS=" + bus,
           "XDG_DATA_HOME=" + (root / "data").string(),
           "XDG_CONFIG_HOME=" + (root / "config").string(),
           "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
           "NO_AT_BRIDGE=1",
           "LANG=C.UTF-8"};
  pid_t services =
      spawn({"/usr/bin/python3", argv[4], "--record", (root / "services.jsonl").string()},
            root / "services.log");
  wait_for([&] { return slurp(root / "services.log").find("READY") != std::string::npos; }, 20s);
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return 1;

  // 1. An engine that already answers; both programs show its page.
  pid_t engine =
      spawn({argv[3], "--site", "bench", "serve", "--port", "8765"}, root / "engine.log");
  std::this_thread::sleep_for(300ms);
  const std::string url = "http://127.0.0.1:8765/?start=0";
  std::vector<std::string> program{(root / "install/halvane").string()};
  std::vector<std::string> minimal{argv[2], url};
  time_to_engine(d, program, root / "program.log");  // warm-up, first start
  time_to_engine(d, minimal, root / "minimal.log");
  std::vector<double> p, m;
  for (int i = 0; i < runs; ++i) {
    p.push_back(time_to_engine(d, program, root / "program.log"));
    m.push_back(time_to_engine(d, minimal, root / "minimal.log"));
  }
  std::printf(
      "process start to the engine's interface shown (engine already answering), "
      "median of %d runs\n",
      runs);
  std::printf("  halvane                  : %8.1f ms (goal: under 400 ms) %s\n", median(p),
              median(p) > 0 && median(p) < 400 ? "met" : "MISSED");
  std::printf("  minimal GTK + WebKitGTK  : %8.1f ms\n", median(m));

  // 3. Memory while the engine page shows.
  pid_t shown = 0;
  time_to_engine(d, program, root / "program.log", &shown);
  std::this_thread::sleep_for(2s);
  long program_rss = rss_kib(shown);
  stop(shown);
  wait_for([&] { return pixel(d, 20, 20) != kEnginePage; }, 10s);
  time_to_engine(d, minimal, root / "minimal.log", &shown);
  std::this_thread::sleep_for(2s);
  long minimal_rss = rss_kib(shown);
  stop(shown);
  wait_for([&] { return pixel(d, 20, 20) != kEnginePage; }, 10s);
  double ratio = double(program_rss) / double(minimal_rss);
  std::printf("memory of the process showing the engine's interface (VmRSS)\n");
  std::printf("  halvane                  : %8ld KiB\n", program_rss);
  std::printf("  minimal GTK + WebKitGTK  : %8ld KiB\n", minimal_rss);
  std::printf("  ratio                    : %8.3f (goal: at most 1.10) %s\n", ratio,
              ratio <= 1.10 ? "met" : "MISSED");

  // 2. Idle in the tray, watching an engine that it started itself.
  kill(engine, SIGKILL);
  waitpid(engine, nullptr, 0);
  std::this_thread::sleep_for(300ms);
  pid_t idle = 0;
  if (time_to_engine(d, program, root / "program.log", &idle) < 0) return 1;
  // Into the tray: a close request hides the window.
  Window shown_window = 0;
  {
    // The top window that holds (20, 20).
    Window root_w = DefaultRootWindow(d), parent, *children = nullptr;
    unsigned n = 0;
    XQueryTree(d, root_w, &root_w, &parent, &children, &n);
    for (unsigned i = n; i-- > 0;) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable) {
        shown_window = children[i];
        break;
      }
    }
    if (children) XFree(children);
  }
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = shown_window;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  XSendEvent(d, shown_window, False, NoEventMask, &ev);
  XSync(d, False);
  wait_for([&] { return pixel(d, 20, 20) != kEnginePage; }, 10s);
  std::this_thread::sleep_for(3s);
  double cpu0 = cpu_ms(idle);
  auto t0 = threads_of(idle);
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  double cpu1 = cpu_ms(idle);
  auto t1 = threads_of(idle);
  std::printf("idle in the tray with a watched engine, %d s\n", idle_seconds);
  std::printf("  CPU of the process       : %8.1f ms (goal: under 50 ms) %s\n", cpu1 - cpu0,
              cpu1 - cpu0 < 50 ? "met" : "MISSED");
  struct Group {
    int threads = 0;
    long switches = 0;
    double cpu_ms = 0;
  };
  std::map<std::string, Group> by_name;
  for (const auto& [tid, s] : t1) {
    long before = t0.count(tid) ? t0[tid].switches : 0;
    double cpu_before = t0.count(tid) ? t0[tid].cpu_ms : 0;
    std::string name = tid == std::to_string(idle)   ? "UI thread (own)"
                       : s.name.empty()              ? "supervisor (own)"
                       : s.name == "single-instance" ? "single-instance (own)"
                                                     : s.name;
    auto& e = by_name[name];
    e.threads += 1;
    e.switches += s.switches - before;
    e.cpu_ms += s.cpu_ms - cpu_before;
  }
  std::printf("  wake-ups (context switches) per second and CPU, by thread name:\n");
  for (const auto& [name, e] : by_name) {
    std::printf("    %-24s x%-2d %8.2f/s %8.1f ms\n", name.c_str(), e.threads,
                double(e.switches) / idle_seconds, e.cpu_ms);
  }
  long own = 0, ui = 0;
  for (const auto& [name, e] : by_name) {
    if (name == "UI thread (own)") {
      ui = e.switches;
    } else if (name.find("(own)") != std::string::npos) {
      own += e.switches;
    }
  }
  std::printf(
      "  threads the program starts (supervisor, single-instance): %.2f wake-ups/s "
      "(goal: at most 1) %s\n",
      double(own) / idle_seconds, double(own) / idle_seconds <= 1.0 ? "met" : "MISSED");
  std::printf("  UI thread (the toolkit's event loop, woken by its libraries too): %.2f/s\n",
              double(ui) / idle_seconds);

  // 4. Later launches while that instance runs.
  auto time_to_exit = [&](const std::vector<std::string>& argv, const fs::path& log) {
    auto start = Clock::now();
    pid_t pid = spawn(argv, log);
    int status = 0;
    waitpid(pid, &status, 0);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1.0;
  };
  std::vector<double> later, baseline;
  for (int i = 0; i < std::max(runs, 11); ++i) {
    later.push_back(time_to_exit(program, root / "later.log"));
    baseline.push_back(time_to_exit({"/bin/true"}, root / "true.log"));
  }
  bool all_ended_with_0 = std::find(later.begin(), later.end(), -1.0) == later.end();
  std::printf("later launch to its exit with 0, an instance running, median of %zu runs\n",
              later.size());
  const bool met = all_ended_with_0 && median(later) < 50;
  std::printf("  halvane                  : %8.1f ms (goal: under 50 ms) %s\n", median(later),
              met ? "met" : "MISSED");
  std::printf("  /bin/true                : %8.1f ms\n", median(baseline));
  stop(idle);

  XCloseDisplay(d);
  for (pid_t pid : {services, dbus, x}) stop(pid);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
