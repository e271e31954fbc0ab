/*
 * Builds the text of a failure report and wraps it in a script for the window's page. Both script
 * builders go through report_text, which reads the tail of engine.log. The show_ routines check
 * the thread, then hand the script to eval_script for the window named by its label.
 */
#include "supervisor/failure_report.h"

#include "platform/files.h"
#include "platform/text.h"
#include "supervisor/constants.h"
#include "supervisor/log_tail.h"
#include "supervisor/script_literal.h"

namespace halvane::supervisor {

namespace {

// "<lead> <msg> <advice>\nLog: <path>\n\n<tail>"; the tail is read by
// read_log_tail on its own. The path is only shown, and the page takes only
// valid text, so a name that is not UTF-8 is shown lossily here, unlike the
// bytes the engine gets.
std::string report_text(const char* lead, const std::string& message, const char* advice,
                        const platform::Folder& data_folder) {
  std::string path =
      platform::path_to_text(platform::join_path(data_folder.path(), kEngineLogFile));
  // The tail goes last, after a blank line, so the message and the log path stay on top however
  // long the tail is.
  std::string tail = read_log_tail(data_folder);
  std::string text = lead;
  text += ' ';
  text += message;
  text += ' ';
  text += advice;
  text += "\nLog: ";
  text += path;
  text += "\n\n";
  text += tail;
  return text;
}

}  // namespace

std::string startup_error_script(const platform::Folder& data_folder, const std::string& message) {
  std::string text = report_text("Halvane could not start.", message,
                                 "Please restart the app or contact support.", data_folder);
  // The report is set through textContent, so log lines are never parsed as markup, and
  // js_string_literal makes it one script literal. pre-wrap keeps its line breaks, and user-select
  // lets the user copy it.
  return "var m = document.getElementById('msg'); m.style.whiteSpace = 'pre-wrap'; "
         "m.style.textAlign = 'left'; m.style.userSelect = 'text'; m.textContent = " +
         js_string_literal(text) + ";";
}

std::string fatal_error_script(const platform::Folder& data_folder, const std::string& message) {
  std::string text =
      report_text("Halvane stopped.", message,
                  "Please close and open the app again, or contact support.", data_folder);
  // The body is replaced by fixed markup holding an empty pre "msg". The report enters it only
  // through textContent, as in the startup script.
  return "document.body.innerHTML = '<pre id=\"msg\" role=\"alert\" "
         "style=\"margin:24px;padding:20px;white-space:pre-wrap;user-select:text;"
         "font:13px/1.5 Segoe UI,sans-serif;background:#fff;color:#1d242a;border-radius:12px;"
         "border-left:4px solid #d92d20\"></pre>'; document.body.style.background = '#1d242a'; "
         "document.getElementById('msg').textContent = " +
         js_string_literal(text) + ";";
}

void show_startup_error(const framework::WorkerHandle& app, const std::string& window_label,
                        const platform::Folder& data_folder, const std::string& message) {
  // Checked first, since building the script reads engine.log from disk.
  app.check_off_ui_thread("show_startup_error");
  framework::eval_script(app, window_label, startup_error_script(data_folder, message));
}

void show_fatal_error(const framework::WorkerHandle& app, const std::string& window_label,
                      const platform::Folder& data_folder, std::string message) {
  app.check_off_ui_thread("show_fatal_error");
  framework::eval_script(app, window_label, fatal_error_script(data_folder, message));
}

}  // namespace halvane::supervisor
