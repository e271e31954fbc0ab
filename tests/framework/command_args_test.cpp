// Reading a page command's arguments: each kind of value, and the argument
// error for every way an argument can be wrong.
#include <gtest/gtest.h>

#include "framework/command.h"
#include "support/recording_backend.h"

namespace halvane::framework {
namespace {

// Stands in for the runtime with every call doing nothing, so a command message can be built
// without any backend or window.
class NoRuntime final : public AppRuntime {
  void post_to_ui_thread(std::function<void()>) override {}
  WindowRef find_window(std::string_view) override { return nullptr; }
  void exit_app(int) override {}
};

// Wraps the given arguments in a command named "notify" whose reply goes into a fresh answer that
// the tests never inspect; the error texts below name "notify" because of this.
CommandMessage message(CommandArgs args) {
  auto answer = std::make_shared<test::Answer>();
  return CommandMessage("notify", "notify", std::move(args),
                        AppHandle(std::make_shared<NoRuntime>()), nullptr,
                        std::make_shared<ReplyChannel>(test::reply_into(answer), "notify"));
}

// Turns one argument read into a string that can be compared, so success and failure fit in the
// same table.
template <typename T>
std::string read(const CommandArgs& args, const char* key) {
  auto value = get_command_arg<T>(message(args), key);
  // A failed read becomes "error: " followed by the argument error's text, which is prefixed with
  // the key and command name.
  if (!value) return "error: " + value.error().text;
  if constexpr (std::is_same_v<T, std::optional<bool>>) {
    // The outer optional is the read result and the inner one is the flag, so a missing or null
    // flag prints "none" rather than failing.
    return *value ? (**value ? "true" : "false") : "none";
  } else {
    // Other types are printed as JSON, so the string "Hello" is expected as "\"Hello\"" with its
    // quotes.
    return Json(*value).dump();
  }
}

TEST(GetCommandArg, Text) {
  struct Case {
    CommandArgs args;
    const char* expected;
  } cases[] = {
      {Json{{"title", "Hello"}}, "\"Hello\""},
      {Json{{"title", ""}}, "\"\""},
      {Json::object(),
       "error: invalid args `title` for command `notify`: command notify missing "
       "required key title"},
      {Json::array({"Hello"}),
       "error: invalid args `title` for command `notify`: command notify "
       "missing required key title"},
      {Json{{"title", nullptr}},
       "error: invalid args `title` for command `notify`: invalid type: "
       "null, expected a string"},
      {Json{{"title", 5}},
       "error: invalid args `title` for command `notify`: invalid type: "
       "number, expected a string"},
      {std::vector<uint8_t>{1},
       "error: invalid args `title` for command `notify`: the arguments "
       "came as raw bytes, not as JSON"},
  };
  // An empty object and an array both report a missing key, while a present null is a type error
  // for a string.
  for (const auto& c : cases) EXPECT_EQ(read<std::string>(c.args, "title"), c.expected);
}

TEST(GetCommandArg, OptionalFlag) {
  struct Case {
    CommandArgs args;
    const char* expected;
  } cases[] = {
      {Json{{"enable", true}}, "true"},
      {Json{{"enable", false}}, "false"},
      {Json{{"enable", nullptr}}, "none"},
      {Json::object(), "none"},
      {Json{{"enable", "true"}},
       "error: invalid args `enable` for command `notify`: invalid "
       "type: string, expected a boolean"},
      {std::vector<uint8_t>{},
       "error: invalid args `enable` for command `notify`: the arguments "
       "came as raw bytes, not as JSON"},
  };
  // An empty byte list still reports raw bytes, and a string "true" is never taken for a boolean.
  for (const auto& c : cases) EXPECT_EQ(read<std::optional<bool>>(c.args, "enable"), c.expected);
}

}  // namespace
}  // namespace halvane::framework
