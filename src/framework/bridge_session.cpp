/*
 * Tracks one web view's bridge key and committed URL, and sorts each posted message into a bind, a
 * call or a refusal. top_frame_committed voids the key and opens the way for one hello. receive
 * stores that hello's key and then admits only calls that repeat it, attaching url_ as the
 * caller's URL. same_document_url updates url_ only within the same origin. Every entry point
 * checks the UI thread first.
 */
#include "framework/bridge_session.h"

#include <cstdint>
#include <vector>

#include "framework/url.h"

namespace halvane::framework {
namespace {

// Returned both for a hello after the key is bound and for a hello whose key is not a page key.
constexpr std::string_view kAlreadyBound = "the page bridge is already bound to this page";

// A page load's key as the API script makes it: 32 random bytes in hex.
bool is_page_key(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  // Exactly 64 lowercase hex digits are needed, so an uppercase digit or a 63-character text is no
  // key.
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool same_origin(std::string_view a, std::string_view b) {
  auto x = parse_url(a);
  auto y = parse_url(b);
  // Both URLs must parse, and scheme, user name, password, host and port must all match, so a
  // change of path, query or fragment keeps the origin.
  return x && y && x->scheme == y->scheme && x->username == y->username &&
         x->password == y->password && x->host == y->host && x->port == y->port;
}

}  // namespace

std::string call_not_from_page(std::string_view identifier) {
  return "Command " + std::string(identifier) +
         " refused: the call does not come from the page shown in this window";
}

void BridgeSession::top_frame_committed(std::string_view url) {
  ui_thread_.check("BridgeSession::top_frame_committed");
  url_ = url;
  // Until the new page's hello arrives key_ is empty, and receive refuses every call in between.
  key_.clear();
  awaiting_hello_ = true;
}

void BridgeSession::same_document_url(std::string_view url) {
  ui_thread_.check("BridgeSession::same_document_url");
  // Before the first commit url_ is empty and nothing is recorded here.
  if (!url_.empty() && same_origin(url_, url)) url_ = url;
}

BridgeSession::Outcome BridgeSession::receive(std::string_view text) {
  ui_thread_.check("BridgeSession::receive");
  // Parsed without exceptions: invalid JSON yields a discarded value, which is not an object and
  // so is refused on the next line.
  Json message = Json::parse(text, nullptr, false);
  if (!message.is_object()) return Refusal{"the page bridge got a malformed message"};
  if (auto hello = message.find("hello"); hello != message.end()) {
    if (!awaiting_hello_ || !is_page_key(*hello)) return Refusal{std::string(kAlreadyBound)};
    key_ = hello->get<std::string>();
    awaiting_hello_ = false;
    return Bound{};
  }
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    return Refusal{"the page bridge got a call without a command"};
  }
  std::string identifier = cmd->get<std::string>();
  auto key = message.find("key");
  // An empty key_ refuses even a call whose key is an empty string.
  if (key_.empty() || key == message.end() || !key->is_string() ||
      key->get_ref<const std::string&>() != key_) {
    return Refusal{call_not_from_page(identifier)};
  }
  Call call{std::move(identifier), Json::object(), url_};
  // Raw bytes win over args when a message carries both; e.g. [0, 255] becomes two bytes, while
  // 256, -1 or 1.5 refuses the whole call.
  if (auto bytes = message.find("bytes"); bytes != message.end()) {
    constexpr std::string_view kMalformed = "the page bridge got malformed raw arguments";
    if (!bytes->is_array()) return Refusal{std::string(kMalformed)};
    std::vector<uint8_t> data;
    data.reserve(bytes->size());
    for (const auto& b : *bytes) {
      if (!b.is_number_unsigned() || b.get<uint64_t>() > 255)
        return Refusal{std::string(kMalformed)};
      data.push_back(static_cast<uint8_t>(b.get<uint64_t>()));
    }
    call.args = std::move(data);
  } else if (auto args = message.find("args"); args != message.end()) {
    call.args = std::move(*args);
  }
  return call;
}

}  // namespace halvane::framework
