/*
 * Implements the single-answer reply path and the typed argument readers for page commands. A
 * ReplyChannel, shared by a CommandMessage and the framework, forwards the first answer to its
 * CommandReply and ignores the rest; if it is released unanswered, it sends an error itself.
 * respond_to_command is how handlers reach that channel. Every get_command_arg specialisation goes
 * through find_arg, which separates raw-byte arguments (an error), an absent key or non-object
 * arguments (null) and a present value, and then checks the value's type.
 */
#include "framework/command.h"

#include <utility>

namespace halvane::framework {

ReplyChannel::ReplyChannel(std::unique_ptr<CommandReply> reply, std::string identifier)
    : reply_(std::move(reply)), identifier_(std::move(identifier)) {}

ReplyChannel::~ReplyChannel() {
  ui_thread_.check_release("ReplyChannel::~ReplyChannel");
  // A page's promise must settle even when a handler forgot its answer.
  if (!answered_) send(Error::message("Command " + identifier_ + " was not answered"));
}

bool ReplyChannel::send(Result<Json> answer) {
  ui_thread_.check("CommandReply::send");
  // A second send returns false and is dropped, so the destructor's fallback never follows a real
  // answer.
  if (answered_) return false;
  answered_ = true;
  // A null reply still marks the channel answered; only the delivery is skipped.
  if (reply_) reply_->send(std::move(answer));
  return true;
}

CommandMessage::CommandMessage(std::string identifier, std::string name, CommandArgs args,
                               AppHandle app, WindowRef window,
                               std::shared_ptr<ReplyChannel> channel)
    : identifier_(std::move(identifier)),
      name_(std::move(name)),
      args_(std::move(args)),
      app_(std::move(app)),
      window_(std::move(window)),
      channel_(std::move(channel)) {}

void respond_to_command(CommandMessage& message, Result<Json> answer) {
  // Checked against the application runtime's UI thread, before the channel's own check in send.
  message.app().runtime().ui_thread().check("respond_to_command");
  // The bool from send is ignored, so a late answer is dropped silently.
  message.channel_->send(std::move(answer));
}

namespace {

// E.g. key path for command open gives "invalid args `path` for command `open`: command open
// missing required key path".
Error arg_error(const CommandMessage& message, std::string_view key, const std::string& reason) {
  return Error::message("invalid args `" + std::string(key) + "` for command `" + message.name() +
                        "`: " + reason);
}

// The value under `key`, or null when it is missing or the arguments are not
// an object. Fails on raw bytes.
Result<const Json*> find_arg(const CommandMessage& message, std::string_view key) {
  const Json* json = std::get_if<Json>(&message.args());
  if (!json) {
    return arg_error(message, key, "the arguments came as raw bytes, not as JSON");
  }
  // Arguments that are an array or a scalar make every key look missing rather than failing here.
  if (!json->is_object()) return static_cast<const Json*>(nullptr);
  auto it = json->find(key);
  if (it == json->end()) return static_cast<const Json*>(nullptr);
  // Points into the message's arguments, so it is valid only while the message lives.
  return &*it;
}

std::string missing(const CommandMessage& message, std::string_view key) {
  return "command " + message.name() + " missing required key " + std::string(key);
}

std::string wrong_type(const Json& value, const char* expected) {
  return std::string("invalid type: ") + value.type_name() + ", expected " + expected;
}

}  // namespace

template <>
Result<std::string> get_command_arg<std::string>(const CommandMessage& message,
                                                 std::string_view key) {
  auto found = find_arg(message, key);
  if (!found) return found.error();
  const Json* value = *found;
  // Both a missing key and non-object arguments end here as a missing required key.
  if (!value) return arg_error(message, key, missing(message, key));
  if (!value->is_string()) return arg_error(message, key, wrong_type(*value, "a string"));
  return value->get<std::string>();
}

template <>
Result<bool> get_command_arg<bool>(const CommandMessage& message, std::string_view key) {
  auto found = find_arg(message, key);
  if (!found) return found.error();
  const Json* value = *found;
  if (!value) return arg_error(message, key, missing(message, key));
  if (!value->is_boolean()) return arg_error(message, key, wrong_type(*value, "a boolean"));
  return value->get<bool>();
}

template <>
Result<std::optional<bool>> get_command_arg<std::optional<bool>>(const CommandMessage& message,
                                                                 std::string_view key) {
  auto found = find_arg(message, key);
  if (!found) return found.error();
  const Json* value = *found;
  // Missing and explicit null both give nullopt; only a present non-boolean fails.
  if (!value || value->is_null()) return std::optional<bool>();
  if (!value->is_boolean()) return arg_error(message, key, wrong_type(*value, "a boolean"));
  return std::optional<bool>(value->get<bool>());
}

template <>
Result<Json> get_command_arg<Json>(const CommandMessage& message, std::string_view key) {
  auto found = find_arg(message, key);
  if (!found) return found.error();
  const Json* value = *found;
  if (!value) return arg_error(message, key, missing(message, key));
  // Returns a copy of the value, whatever its type, null included.
  return *value;
}

}  // namespace halvane::framework
