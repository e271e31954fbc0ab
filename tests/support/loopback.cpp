/*
 * Runs loopback TCP servers for tests. A LoopbackPeer's thread polls its listener and hands each
 * accepted socket to a behaviour on a thread of its own, and LoopbackListener and PageServer are
 * behaviours over a peer. PageServer's handler threads share recorded results with waiters under
 * one mutex. The free helpers do blocking reads and writes whose time limits only guard against
 * hangs.
 */
#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace halvane::test {

namespace {

// Returns the port actually bound: with 0 the system picks one, read back by getsockname. A fixed
// port sets SO_REUSEADDR first, so it can be bound again soon after an earlier test closed it.
uint16_t bind_loopback(int fd, uint16_t port = 0, const char* address = "127.0.0.1") {
  int one = 1;
  if (port != 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &addr.sin_addr);
  addr.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("cannot listen on port " + std::to_string(port));
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// "%XX" becomes the byte of hex XX and '+' a space, so "a%20b+c" gives "a b c". A '%' with fewer
// than two characters after it stays as it is.
std::string percent_decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

LoopbackPeer::LoopbackPeer(Behaviour serve, int backlog)
    : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), serve_(std::move(serve)) {
  port_ = bind_loopback(listener_.get());
  if (::listen(listener_.get(), backlog) != 0) throw std::runtime_error("listen failed");
  if (serve_) thread_ = std::thread([this] { run(); });
}

LoopbackPeer::LoopbackPeer(uint16_t port, Behaviour serve, int backlog, const char* address)
    : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), serve_(std::move(serve)) {
  port_ = bind_loopback(listener_.get(), port, address);
  if (::listen(listener_.get(), backlog) != 0) {
    throw std::runtime_error("cannot listen on port " + std::to_string(port));
  }
  if (serve_) thread_ = std::thread([this] { run(); });
}

// Setting stop_ makes run leave within one 50 ms poll, and run joins every connection's thread, so
// this waits for all behaviours to return.
LoopbackPeer::~LoopbackPeer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void LoopbackPeer::run() {
  std::vector<std::thread> served;
  while (!stop_) {
    pollfd p{listener_.get(), POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    platform::UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) continue;
    ++accepted_;
    // A thread per connection keeps a blocking behaviour from holding up the next accept; mutable
    // lets the socket move on to serve_.
    served.emplace_back([this, fd = std::move(fd)]() mutable { serve_(std::move(fd)); });
  }
  for (auto& t : served) t.join();
}

// reply_ is declared before peer_, so it is built before the serving thread reads it and outlives
// that thread.
LoopbackListener::LoopbackListener(uint16_t port, std::string reply)
    : reply_(std::move(reply)), peer_(port, [this](platform::UniqueFd fd) {
        read_head(fd.get());
        send_all(fd.get(), reply_);
      }) {}

PageServer::PageServer(uint16_t port, std::map<std::string, std::string> pages, const char* address)
    : pages_(std::move(pages)) {
  // A port that cannot be bound leaves peer_ null, which ok() reports, instead of throwing.
  try {
    peer_ = std::make_unique<LoopbackPeer>(
        port, [this](platform::UniqueFd fd) { serve(std::move(fd)); }, 64, address);
  } catch (const std::runtime_error&) {
  }
}

void PageServer::serve(platform::UniqueFd fd) {
  const int c = fd.get();
  std::string request = read_head(c);
  std::string target;
  // For "GET /result?x=a%20b HTTP/1.1" the target is "/result?x=a%20b", the path "/result", the
  // name "x" and the value "a b".
  if (request.rfind("GET ", 0) == 0) target = request.substr(4, request.find(' ', 4) - 4);
  std::string path = target.substr(0, target.find('?'));
  std::string status = "200 OK", body;
  if (path == "/result") {
    std::string query = target.substr(target.find('?') + 1);
    auto eq = query.find('=');
    std::string name = query.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : percent_decode(query.substr(eq + 1));
    std::lock_guard lock(mutex_);
    // results_ keeps only a name's latest value, and all_results_ keeps every value in arrival
    // order.
    results_[name] = value;
    all_results_[name].push_back(std::move(value));
    arrived_.notify_all();
  } else if (auto page = pages_.find(path); page != pages_.end()) {
    body = page->second;
  } else {
    status = "404 Not Found";
  }
  send_all(c, "HTTP/1.1 " + status +
                  "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

std::optional<std::string> PageServer::wait_for_result(const std::string& name,
                                                       std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate also finds a value that arrived before the call, and guards against spurious
  // wakeups.
  if (!arrived_.wait_for(lock, timeout, [&] { return results_.count(name) != 0; })) {
    return std::nullopt;
  }
  return results_[name];
}

std::vector<std::string> PageServer::results(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto it = all_results_.find(name);
  return it == all_results_.end() ? std::vector<std::string>{} : it->second;
}

std::string read_head(int fd) {
  std::string got;
  char buf[4096];
  while (got.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

std::string drain(int fd) {
  std::string got;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail instead of raising SIGPIPE; on any failure
    // the rest is dropped.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void close_with_reset(platform::UniqueFd fd) {
  // Linger on with a zero timeout makes the close, when fd is destroyed at the end of this
  // function, send a reset.
  linger l{1, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

ClosedPort::ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  port_ = bind_loopback(fd_.get());
}

}  // namespace halvane::test
