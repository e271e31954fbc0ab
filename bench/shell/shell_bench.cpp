// The program as a user meets it, measured against a minimal GTK + WebKitGTK
// program that loads the same engine page, on two floors:
//   - "minimal, matched" draws as halvane does on this machine (the same
//     render-node check; without a GPU render node, on the CPU with WebKit's
//     DMA-BUF renderer off): the yardstick of every goal;
//   - "minimal, WebKit defaults" keeps WebKit's defaults (software GL without
//     a GPU): its ratio shows what halvane costs or saves with its drawing
//     choice included, and no goal is judged on it.
//   1. process start to the engine's interface shown, with an engine that
//      already answers (goals: under 400 ms, at most 1.00 times the matched
//      floor);
//   2. idle cost in the tray with a watched engine over a quiet period (goal:
//      under 50 ms of CPU in all, at most one wake-up a second from the
//      program's own threads);
//   3. memory while the engine's interface shows, of each program's process
//      tree (the program with its web and network processes, the engine left
//      out) and of its UI process alone, with the floors showing the same
//      page side by side, once with an engine that already answers and once
//      with halvane starting its own (goals: tree at most 1.00 times the
//      matched floor's, UI process at most 1.05). Both proportional (PSS)
//      and private (USS) memory: PSS moves with whatever else maps the same
//      libraries on a shared machine, USS counts only what each process
//      alone holds.
//   4. a later launch, from its start to its exit with 0 once it has handed
//      over to the running instance, against /bin/true started the same way
//      (goal: under 50 ms).
// Everything runs on a private Xvfb and session bus; run it in a network
// namespace of its own (the engine ports are fixed), as the bench target does.
//
//   shell_bench <halvane> <minimal webview> <fake engine> <desktop services>
//               [runs] [idle seconds] [memory rounds]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/gpu.h"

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

// Proportional set size: shared pages count in equal parts to each process
// that maps them, so the trees of programs that run side by side add up to
// what they cost the machine together. Unique set size: the pages that this
// process alone maps, clean or dirty.
struct Sizes {
  double pss_mb = 0, uss_mb = 0;
  Sizes& operator+=(const Sizes& o) {
    pss_mb += o.pss_mb;
    uss_mb += o.uss_mb;
    return *this;
  }
};

Sizes sizes_of(pid_t pid) {
  std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  Sizes s;
  auto kib = [](const std::string& line) {
    return std::atol(line.substr(line.find(':') + 1).c_str()) / 1024.0;
  };
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Pss:", 0) == 0) s.pss_mb = kib(line);
    if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0) {
      s.uss_mb += kib(line);
    }
  }
  return s;
}

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::istringstream in(slurp(t.path() / "children"));
    for (pid_t child; in >> child;) out.push_back(child);
  }
  return out;
}

struct Footprint {
  Sizes tree;  // the program and its web and network processes
  Sizes ui;    // the program's own process
};

// The process tree under `ui`, leaving out any process that runs `skip` (the
// engine, which is not part of the program's cost).
Footprint footprint(pid_t ui, const fs::path& skip) {
  Footprint f;
  f.ui = sizes_of(ui);
  std::vector<pid_t> todo{ui};
  while (!todo.empty()) {
    pid_t pid = todo.back();
    todo.pop_back();
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (pid != ui && exe == skip) continue;
    f.tree += sizes_of(pid);
    for (pid_t child : children_of(pid)) todo.push_back(child);
  }
  return f;
}

bool port_answers(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(s);
  return ok;
}

// The mapped top-level window of a process, by the pid GTK records on it.
Window window_of(Display* d, pid_t pid) {
  Atom wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  Window root_w = DefaultRootWindow(d), parent, *children = nullptr, found = 0;
  unsigned n = 0;
  XQueryTree(d, root_w, &root_w, &parent, &children, &n);
  for (unsigned i = 0; i < n && !found; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, children[i], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data && count == 1 && static_cast<pid_t>(*reinterpret_cast<long*>(data)) == pid) {
      found = children[i];
    }
    if (data) XFree(data);
  }
  if (children) XFree(children);
  return found;
}

constexpr int kWindowWidth = 1280;  // the floors' windows sit right of halvane's, in turn

// A program that the benchmark measures, by the name it is reported under.
struct Subject {
  std::string name;
  std::vector<std::string> argv;
};

// The programs started together and measured side by side, four seconds
// after all show the engine's page: at the same moment, other processes of
// the machine share their libraries with all alike. With `own_engine`, the
// floors start once the engine that halvane started answers. The footprints
// come in the order of `program` and then `floors`.
std::optional<std::vector<Footprint>> side_by_side(Display* d, const Subject& program,
                                                   const std::vector<Subject>& floors,
                                                   bool own_engine, const fs::path& engine_exe,
                                                   const fs::path& logs) {
  std::vector<pid_t> pids{spawn(program.argv, logs / "program.log")};
  if (own_engine) wait_for([] { return port_answers(8765); }, 60s);
  for (const auto& floor : floors) pids.push_back(spawn(floor.argv, logs / "minimal.log"));
  bool shown = true;
  for (size_t i = 1; i < pids.size() && shown; ++i) {
    Window w = 0;
    shown = wait_for([&] { return (w = window_of(d, pids[i])) != 0; }, 60s);
    if (shown) {
      XMoveWindow(d, w, static_cast<int>(i) * kWindowWidth, 0);
      XSync(d, False);
    }
  }
  shown = shown && wait_for(
                       [&] {
                         for (size_t i = 0; i < pids.size(); ++i) {
                           int x = static_cast<int>(i) * kWindowWidth + 20;
                           if (pixel(d, x, 20) != kEnginePage) return false;
                         }
                         return true;
                       },
                       60s);
  std::optional<std::vector<Footprint>> footprints;
  if (shown) {
    std::this_thread::sleep_for(4s);
    footprints.emplace();
    for (pid_t pid : pids) footprints->push_back(footprint(pid, engine_exe));
  }
  for (size_t i = pids.size(); i-- > 0;) stop(pids[i]);
  wait_for([&] { return pixel(d, 20, 20) != kEnginePage; }, 10s);
  // An engine that halvane started goes with it; the next round starts anew.
  if (own_engine) wait_for([] { return !port_answers(8765); }, 10s);
  return footprints;
}

// Memory of each subject per round and as medians, and halvane's ratio to
// each floor as the median of the rounds' ratios; the goals are judged
// against the first floor, the matched one, alone.
void report_memory(const char* title, const std::vector<Subject>& subjects,
                   const std::vector<std::vector<Footprint>>& rounds) {
  using Row = std::array<double, 4>;
  auto row_of = [](const Footprint& f) {
    return Row{f.tree.pss_mb, f.ui.pss_mb, f.tree.uss_mb, f.ui.uss_mb};
  };
  // Per column, the median over the rounds of `value(round)`.
  auto median_row = [&](const std::function<Row(const std::vector<Footprint>&)>& value) {
    Row out{};
    for (size_t c = 0; c < out.size(); ++c) {
      std::vector<double> v;
      for (const auto& round : rounds) v.push_back(value(round)[c]);
      out[c] = median(v);
    }
    return out;
  };
  auto print = [](const std::string& label, const Row& row, const char* format) {
    std::printf("  %-34s:", label.c_str());
    for (double x : row) std::printf(format, x);
  };
  std::printf("%s, median of %zu rounds (MB)\n", title, rounds.size());
  std::printf("  %-35s %9s %9s %9s %9s\n", "", "PSS tree", "PSS UI", "USS tree", "USS UI");
  for (size_t r = 0; r < rounds.size(); ++r) {
    for (size_t s = 0; s < subjects.size(); ++s) {
      print("round " + std::to_string(r + 1) + ", " + subjects[s].name, row_of(rounds[r][s]),
            " %9.1f");
      std::printf("\n");
    }
  }
  for (size_t s = 0; s < subjects.size(); ++s) {
    print(subjects[s].name, median_row([&](const auto& round) { return row_of(round[s]); }),
          " %9.1f");
    std::printf("\n");
  }
  for (size_t s = 1; s < subjects.size(); ++s) {
    Row ratio = median_row([&](const auto& round) {
      Row program = row_of(round[0]), floor = row_of(round[s]), out{};
      for (size_t c = 0; c < out.size(); ++c) out[c] = program[c] / floor[c];
      return out;
    });
    print("ratio to " + subjects[s].name, ratio, " %9.3f");
    if (s > 1) {
      std::printf(" (for comparison, no goal)\n");
      continue;
    }
    auto verdict = [](double tree, double ui) {
      return tree <= 1.00 && ui <= 1.05 ? "met" : "MISSED";
    };
    std::printf(" (goals: tree at most 1.00, UI at most 1.05) PSS %s, USS %s\n",
                verdict(ratio[0], ratio[1]), verdict(ratio[2], ratio[3]));
  }
}

}  // namespace

// The supervisor thread has no name of its own (it keeps the one it
// inherits, like the libraries' unnamed threads); it is the one thread of the
// program that waits in a timed sleep between its once-a-second checks.
bool sleeps_in_timer(pid_t pid, const std::string& tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + tid + "/syscall");
  long number = -1;
  in >> number;
  return number == SYS_clock_nanosleep || number == SYS_nanosleep;
}

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: %s <halvane> <minimal webview> <fake engine> <desktop services> "
                 "[runs] [idle seconds] [memory rounds]\n",
                 argv[0]);
    return 2;
  }
  const int runs = argc > 5 ? std::atoi(argv[5]) : 7;
  const int idle_seconds = argc > 6 ? std::atoi(argv[6]) : 60;
  const int memory_rounds = argc > 7 ? std::atoi(argv[7]) : 3;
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
      {"/bin/sh", "-c", "exec Xvfb -displayfd 3 -nolisten tcp -screen 0 3840x1024x24 3>" + xfile},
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
  // Windows of the programs come and go while we look at them; a window
  // gone between two requests is no failure of the benchmark.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

  // 1. An engine that already answers; both programs show its page.
  pid_t engine =
      spawn({argv[3], "--site", "bench", "serve", "--port", "8765"}, root / "engine.log");
  std::this_thread::sleep_for(300ms);
  const std::string url = "http://127.0.0.1:8765/?start=0";
  const Subject program{"halvane", {(root / "install/halvane").string()}};
  const std::vector<Subject> floors{{"minimal, matched", {argv[2], "--matched", url}},
                                    {"minimal, WebKit defaults", {argv[2], url}}};
  std::vector<Subject> subjects{program};
  subjects.insert(subjects.end(), floors.begin(), floors.end());
  std::printf("GPU render node on this machine: %s\n",
              halvane::platform::has_gpu_render_node()
                  ? "yes (all draw with WebKit's defaults; the two floors are alike)"
                  : "none (halvane and the matched floor draw on the CPU, the other floor on "
                    "software GL)");
  for (const auto& s : subjects) time_to_engine(d, s.argv, root / "start.log");  // warm-up
  std::vector<std::vector<double>> ms(subjects.size());
  for (int i = 0; i < runs; ++i) {
    for (size_t s = 0; s < subjects.size(); ++s) {
      ms[s].push_back(time_to_engine(d, subjects[s].argv, root / "start.log"));
    }
  }
  std::printf(
      "process start to the engine's interface shown (engine already answering), "
      "median of %d runs\n",
      runs);
  for (size_t s = 0; s < subjects.size(); ++s) {
    std::printf("  %-34s: %8.1f ms", subjects[s].name.c_str(), median(ms[s]));
    if (s == 0) {
      std::printf(" (goal: under 400 ms) %s",
                  median(ms[0]) > 0 && median(ms[0]) < 400 ? "met" : "MISSED");
    }
    std::printf("\n");
  }
  for (size_t s = 1; s < subjects.size(); ++s) {
    std::vector<double> ratio;
    for (int i = 0; i < runs; ++i) ratio.push_back(ms[0][i] / ms[s][i]);
    std::printf("  %-34s: %8.3f", ("ratio to " + subjects[s].name).c_str(), median(ratio));
    if (s == 1) {
      std::printf(" (goal: at most 1.00) %s\n", median(ratio) <= 1.00 ? "met" : "MISSED");
    } else {
      std::printf(" (for comparison, no goal)\n");
    }
  }

  // 3. Memory while the engine page shows, first with the engine answering.
  const fs::path engine_exe = root / "install/engine/halvane-engine";
  std::vector<std::vector<Footprint>> adopted, started;
  for (int i = 0; i < memory_rounds; ++i) {
    if (auto f = side_by_side(d, program, floors, false, engine_exe, root)) adopted.push_back(*f);
  }

  // Then with halvane starting its own engine, as in the idle measure below.
  kill(engine, SIGKILL);
  waitpid(engine, nullptr, 0);
  std::this_thread::sleep_for(300ms);
  for (int i = 0; i < memory_rounds; ++i) {
    if (auto f = side_by_side(d, program, floors, true, engine_exe, root)) started.push_back(*f);
  }
  if (adopted.empty() || started.empty()) return 1;
  report_memory("memory while the engine's interface shows, engine already answering", subjects,
                adopted);
  report_memory("memory while the engine's interface shows, halvane starting its engine", subjects,
                started);

  // 2. Idle in the tray, watching an engine that it started itself.
  pid_t idle = 0;
  if (time_to_engine(d, program.argv, root / "program.log", &idle) < 0) return 1;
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
                       : sleeps_in_timer(idle, tid)  ? "supervisor (own)"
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
    later.push_back(time_to_exit(program.argv, root / "later.log"));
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
