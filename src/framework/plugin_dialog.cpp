/*
 * Gives pages the native file-open dialog. handle_command takes "open" and answers "message" and
 * "save" with an error. It returns false for anything else. For "open", read_open_options turns
 * the page's JSON into platform options and rejects any malformed field. The message's window then
 * shows the dialog. The command message moves into the dialog's callback, so the page is answered
 * only once the dialog closes.
 */
#include "framework/plugin_dialog.h"

#include <string>
#include <utility>
#include <vector>

#include "framework/page_scripts.h"
#include "platform/file_dialog.h"

namespace halvane::framework {
namespace {

// Reads the page's open options; unknown or mistyped fields are an error so
// that a page learns about its mistake instead of getting another dialog.
Result<platform::OpenDialogOptions> read_open_options(const CommandMessage& message) {
  platform::OpenDialogOptions options;
  // The arguments may hold raw bytes rather than JSON, and only JSON is accepted.
  const Json* args = std::get_if<Json>(&message.args());
  if (!args) return Error::message("invalid args for command `open`: raw bytes, not JSON");
  // Null arguments, or an object without "options" such as {}, give the default options.
  if (args->is_null() || (args->is_object() && !args->contains("options"))) return options;
  if (!args->is_object()) return Error::message("invalid args for command `open`: not an object");
  const Json& o = (*args)["options"];
  if (o.is_null()) return options;
  if (!o.is_object()) {
    return Error::message("invalid args `options` for command `open`: expected an object");
  }
  try {
    // Each field is optional and a null value counts as absent. A field of the wrong type, such as
    // "multiple": "yes", throws in get<>, and the catch below reports the error.
    if (auto it = o.find("title"); it != o.end() && !it->is_null()) {
      options.title = it->get<std::string>();
    }
    if (auto it = o.find("defaultPath"); it != o.end() && !it->is_null()) {
      options.default_path = it->get<std::string>();
    }
    if (auto it = o.find("multiple"); it != o.end() && !it->is_null()) {
      options.multiple = it->get<bool>();
    }
    if (auto it = o.find("directory"); it != o.end() && !it->is_null()) {
      options.directory = it->get<bool>();
    }
    if (auto it = o.find("filters"); it != o.end() && !it->is_null()) {
      for (const auto& f : *it) {
        platform::FileFilter filter;
        // at() throws when a filter lacks "name" or "extensions", so an incomplete filter fails
        // the whole command.
        filter.name = f.at("name").get<std::string>();
        filter.extensions = f.at("extensions").get<std::vector<std::string>>();
        options.filters.push_back(std::move(filter));
      }
    }
  } catch (const Json::exception& e) {
    return Error::message(std::string("invalid args `options` for command `open`: ") + e.what());
  }
  return options;
}

class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  std::string_view page_script() const override { return kDialogScript; }

  bool handle_command(CommandMessage message) override {
    const std::string& command = message.name();
    if (command == "open") {
      open(std::move(message));
      return true;
    }
    // These commands are answered with an error and still return true, so the runtime adds no
    // not-found answer of its own.
    if (command == "message" || command == "save") {
      respond_to_command(
          message, Error::message("Command " + message.identifier() + " is not carried out yet"));
      return true;
    }
    return false;
  }

 private:
  static void open(CommandMessage message) {
    auto options = read_open_options(message);
    if (!options) {
      respond_to_command(message, options.error());
      return;
    }
    // multiple is read and the window taken before the lambda's capture moves the message away.
    bool multiple = options->multiple;
    WindowRef window = message.window();
    window->open_file_dialog(*options, [message = std::move(message),
                                        multiple](platform::OpenDialogResult result) mutable {
      // A failed dialog answers its error, and a cancelled one (no result) answers null. With
      // multiple, the whole list of paths is answered. Otherwise the first path is answered, or
      // null for an empty list: choosing ["a.txt"] answers "a.txt".
      if (!result) {
        respond_to_command(message, result.error());
      } else if (!*result) {
        respond_to_command(message, Json(nullptr));
      } else if (multiple) {
        respond_to_command(message, Json(**result));
      } else {
        respond_to_command(message, (*result)->empty() ? Json(nullptr) : Json((*result)->front()));
      }
    });
  }
};

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace halvane::framework
