// XDG autostart entries (see autostart.h).
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/xdg_dirs.h"

namespace halvane::platform {
namespace {

// A desktop entry string value: backslash and control characters escaped.
std::string escape_string_value(std::string_view s) {
  // Only backslash, newline, tab and carriage return are escaped; every other byte, other control
  // characters included, passes through unchanged. Example: the bytes a, newline become the three
  // characters a, backslash, n.
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One Exec word in double quotes, with the characters that stay special
// inside them escaped, and '%' doubled so it is no field code.
std::string quote_exec_word(std::string_view word) {
  // A backslash goes before a quote, backtick, dollar or backslash; spaces and single quotes stay
  // as they are inside the quotes. Example: 50%$x becomes "50%%\$x".
  std::string out = "\"";
  for (char c : word) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

// The name must be one file name: empty, ".", "..", a slash or a NUL byte would name the folder
// itself, its parent or another place, or be cut short by the C calls. Example: folder
// ~/.config/autostart and name sync give ~/.config/autostart/sync.desktop.
Result<std::filesystem::path> entry_path(const AutostartEntry& entry) {
  const std::string& n = entry.name;
  if (n.empty() || n == "." || n == ".." || n.find('/') != std::string::npos ||
      n.find('\0') != std::string::npos) {
    return Error::message("invalid autostart entry name '" + n + "'");
  }
  return join_path(entry.folder, n + ".desktop");
}

// Spaces and tabs go at both ends, carriage returns only at the end, so a CRLF line compares like
// its LF form.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Whether the [Desktop Entry] group says Hidden=true.
bool says_hidden(std::string_view text) {
  // Each group header sets this flag, so only keys under exactly "[Desktop Entry]" are looked at.
  bool in_main_group = false;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    // A last line without a newline is still read; text then becomes empty and the loop ends.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // Spaces around key and value are ignored, so "Hidden = true" counts, but the value must be
    // exactly "true"; the first match returns, so a later Hidden=false changes nothing.
    if (trim(line.substr(0, eq)) == "Hidden" && trim(line.substr(eq + 1)) == "true") return true;
  }
  return false;
}

}  // namespace

Result<std::filesystem::path> user_autostart_folder() {
  auto config = user_base_dir(XdgBase::Config);
  if (!config) return config.error();
  return *config / "autostart";
}

Result<std::filesystem::path> current_executable() {
  // readlink neither adds a terminator nor reports truncation, so a result that fills the buffer
  // may be cut; the buffer doubles (256, 512, ...) until the length is strictly below its size.
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return Error::last_os();
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return std::filesystem::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

Result<std::string> desktop_exec_value(const std::filesystem::path& executable,
                                       const std::vector<std::string>& args) {
  std::vector<std::string> words{executable.native()};
  words.insert(words.end(), args.begin(), args.end());
  std::string line;
  for (const auto& w : words) {
    // A word with a NUL byte, or with bytes that utf8_lossy would change, is refused, as the entry
    // file is text.
    if (w.find('\0') != std::string::npos || utf8_lossy(w) != w) {
      return Error::message("a start-at-login command word is not valid UTF-8 text");
    }
    if (!line.empty()) line += ' ';
    line += quote_exec_word(w);
  }
  // Quoting comes first and escaping then covers the whole line, so a backslash that quoting added
  // is doubled again: executable /a"b becomes "/a\"b", then "/a\\"b" in the file.
  return escape_string_value(line);
}

// Name and command are checked before the folder is made, so a refused entry leaves nothing on
// disk.
Result<void> enable_autostart(const AutostartEntry& entry) {
  auto path = entry_path(entry);
  if (!path) return path.error();
  auto exec = desktop_exec_value(entry.executable, entry.args);
  if (!exec) return exec.error();
  if (auto made = create_dir_all(entry.folder); !made) return made.error();

  std::string text =
      "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + escape_string_value(entry.name) +
      "\nExec=" + *exec + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  // Written beside the entry and renamed over it, so a session that reads
  // the folder meanwhile never sees half an entry.
  std::filesystem::path temp = path->native() + ".new-" + std::to_string(getpid());
  // A failed write also removes the partly written temporary file.
  if (auto written = write_file(temp, text); !written) {
    ::unlink(temp.c_str());
    return written.error();
  }
  if (::rename(temp.c_str(), path->c_str()) != 0) {
    // Taken before unlink, which may change errno.
    Error err = Error::last_os();
    ::unlink(temp.c_str());
    return err;
  }
  return {};
}

Result<void> disable_autostart(const AutostartEntry& entry) {
  auto path = entry_path(entry);
  if (!path) return path.error();
  // An entry already missing counts as disabled; any other unlink error is returned.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return Error::last_os();
  return {};
}

// Only Hidden=true makes an existing entry read as off; the X-GNOME-Autostart-enabled key is not
// read.
Result<bool> query_autostart(const AutostartEntry& entry) {
  auto path = entry_path(entry);
  if (!path) return path.error();
  auto text = read_file(*path);
  if (!text) {
    // ENOTDIR comes when a part of the folder path is a file; like a missing file it means no
    // entry.
    if (text.error().code == ENOENT || text.error().code == ENOTDIR) return false;
    return text.error();
  }
  return !says_hidden(*text);
}

}  // namespace halvane::platform
