// Page commands: what a page's call carries to its handler, and how the
// handler reads arguments and answers.
//
// A page call names an operation by its identifier and carries JSON (or raw
// bytes) arguments. The framework checks it against the access rules and
// routes it in this order: the framework's own areas, then the plug-ins, then
// the application's command handler. Identifiers (access.h):
//   "<area or plug-in>.<command>"  a framework area (app, event, image, menu,
//                                  path, resource, tray, webview, window) or a
//                                  registered plug-in, e.g. "window.title",
//                                  "dialog.open", "notification.notify"
//   any other text                 the application's own command ("notify")
// Every call gets exactly one answer: a JSON value or an error text. Unknown
// commands are answered "Command <identifier> not found", refused ones
// "Command <identifier> not allowed by ACL".
//
// Threads: messages are made, handled, answered and dropped on the UI thread;
// an answer from any other thread panics with "<operation> called off the UI
// thread", a message dropped there aborts. A handler may keep a message and
// answer it later (still on the UI thread); a message dropped unanswered by a
// handler that claimed it gets an error answer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/ui_thread.h"
#include "framework/app_handle.h"
#include "framework/json.h"
#include "framework/window.h"

namespace halvane::framework {

// The arguments a page sent: a JSON value (normally an object keyed by
// argument name), or raw bytes.
using CommandArgs = std::variant<Json, std::vector<uint8_t>>;

// The channel back to the calling page. Implemented by the backend (and by
// tests). send() is called at most once, on the UI thread.
class CommandReply {
 public:
  virtual ~CommandReply() = default;
  virtual void send(Result<Json> answer) = 0;
};

// The one-answer guard around a reply; shared between a message and the
// framework so that the framework can answer what a handler left unanswered.
// Made on the UI thread; sent and released there only.
class ReplyChannel {
 public:
  explicit ReplyChannel(std::unique_ptr<CommandReply> reply, std::string identifier);
  ReplyChannel(const ReplyChannel&) = delete;
  ReplyChannel& operator=(const ReplyChannel&) = delete;
  // An unanswered channel answers "Command <identifier> was not answered".
  ~ReplyChannel();

  // The first answer goes to the page; later ones are dropped. Returns
  // whether this answer was the one sent.
  bool send(Result<Json> answer);
  bool answered() const { return answered_; }

 private:
  UiThread ui_thread_;
  std::unique_ptr<CommandReply> reply_;
  std::string identifier_;
  bool answered_ = false;
};

class CommandMessage {
 public:
  CommandMessage(std::string identifier, std::string name, CommandArgs args, AppHandle app,
                 WindowRef window, std::shared_ptr<ReplyChannel> channel);

  // The identifier as the page sent it ("dialog.open", "notify").
  const std::string& identifier() const { return identifier_; }
  // The command within its area or plug-in ("open"); for the application's
  // own commands the same as identifier().
  const std::string& name() const { return name_; }
  const CommandArgs& args() const { return args_; }
  // The application, to reach shared state and plug-in state.
  const AppHandle& app() const { return app_; }
  // The window whose page called.
  const WindowRef& window() const { return window_; }
  bool answered() const { return channel_->answered(); }

 private:
  friend void respond_to_command(CommandMessage& message, Result<Json> answer);
  std::string identifier_;
  std::string name_;
  CommandArgs args_;
  AppHandle app_;
  WindowRef window_;
  std::shared_ptr<ReplyChannel> channel_;
};

// Answers the page: a JSON value, or an error whose text the page receives.
// A command takes one answer; later answers are dropped. UI thread.
void respond_to_command(CommandMessage& message, Result<Json> answer);

// Reads one argument of the message. T is one of:
//   std::string          a JSON string; required
//   bool                 a JSON boolean; required
//   std::optional<bool>  a JSON boolean, null or missing (-> nullopt)
//   Json                 any value; required
// Errors (the framework's argument error) name the key, the command and the
// reason: the key is missing, the arguments are not an object (every key
// counts as missing), the value has the wrong type, or the arguments came as
// raw bytes.
template <typename T>
Result<T> get_command_arg(const CommandMessage& message, std::string_view key);
template <>
Result<std::string> get_command_arg<std::string>(const CommandMessage&, std::string_view);
template <>
Result<bool> get_command_arg<bool>(const CommandMessage&, std::string_view);
template <>
Result<std::optional<bool>> get_command_arg<std::optional<bool>>(const CommandMessage&,
                                                                 std::string_view);
template <>
Result<Json> get_command_arg<Json>(const CommandMessage&, std::string_view);

// The application's page-command handler: true when it took the command and
// answered it; false (and nothing answered) when the name is not one of its
// commands, upon which the framework answers "Command <name> not found".
using CommandHandler = std::function<bool(CommandMessage message)>;

}  // namespace halvane::framework
