/*
 * Keeps the notification permission file as a list of lines, each remembered with its exact text
 * and, when it reads as "local" or "remote" followed by "granted" or "denied", with its site and
 * answer. read loads and splits the file, answer and set work on the last line for a site, and
 * write puts the lines back, so lines it does not understand survive a rewrite. A read error other
 * than a missing file blocks write.
 */
#include "framework/notification_permissions.h"

#include <algorithm>
#include <cerrno>

namespace halvane::framework {
namespace {

constexpr std::string_view kLocal = "local";
constexpr std::string_view kRemote = "remote";
constexpr std::string_view kGranted = "granted";
constexpr std::string_view kDenied = "denied";

std::string_view site_name(NotificationSite site) {
  return site == NotificationSite::local ? kLocal : kRemote;
}

}  // namespace

NotificationPermissions::Line NotificationPermissions::parse_line(std::string_view text) {
  // The text is kept before the '\r' is stripped, so a CRLF line is written back with its ending
  // intact.
  Line line{std::string(text), std::nullopt, false};
  // A file edited on Windows.
  if (text.ends_with('\r')) text.remove_suffix(1);
  auto space = text.find(' ');
  // A line with no space, an unknown answer or an unknown site keeps no site and so never counts.
  if (space == std::string_view::npos) return line;
  std::string_view site = text.substr(0, space), answer = text.substr(space + 1);
  if (answer != kGranted && answer != kDenied) return line;
  if (site == kLocal) line.site = NotificationSite::local;
  if (site == kRemote) line.site = NotificationSite::remote;
  line.granted = answer == kGranted;
  return line;
}

NotificationPermissions NotificationPermissions::parse(std::string_view text) {
  NotificationPermissions kept;
  // Bytes, line by line: a line that is not UTF-8 is one line that is no
  // answer, and the others still count.
  while (!text.empty()) {
    auto end = text.find('\n');
    kept.lines_.push_back(parse_line(text.substr(0, end)));
    // A final newline leaves nothing to split, so "local granted\n" gives one line; an empty line
    // between two others is kept as a line.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return kept;
}

NotificationPermissions NotificationPermissions::read(const platform::Folder& data_folder) {
  auto bytes = data_folder.read_file(kNotificationPermissionsFile);
  if (bytes) return parse(*bytes);
  NotificationPermissions none;
  // A missing file counts as an empty one and may be written; any other error is remembered.
  if (bytes.error().code != ENOENT) none.unreadable_ = bytes.error();
  return none;
}

std::optional<bool> NotificationPermissions::answer(NotificationSite site) const {
  // The last line for a site wins, e.g. "local denied" followed by "local granted" reads as
  // granted.
  auto last = std::find_if(lines_.rbegin(), lines_.rend(),
                           [&](const Line& line) { return line.site == site; });
  if (last == lines_.rend()) return std::nullopt;
  return last->granted;
}

void NotificationPermissions::set(NotificationSite site, bool granted) {
  Line line{std::string(site_name(site)).append(" ").append(granted ? kGranted : kDenied), site,
            granted};
  auto last = std::find_if(lines_.rbegin(), lines_.rend(),
                           [&](const Line& kept) { return kept.site == site; });
  if (last == lines_.rend()) {
    lines_.push_back(std::move(line));
    return;
  }
  // Index of that last line counted from the front; e.g. [local granted, remote denied, local
  // denied] with set(local, true) rewrites index 2 and leaves [remote denied, local granted].
  const auto counted = static_cast<size_t>(lines_.rend() - last) - 1;
  lines_[counted] = std::move(line);
  // The site's earlier lines, which no longer counted, go.
  std::vector<Line> kept;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i == counted || lines_[i].site != site) kept.push_back(std::move(lines_[i]));
  }
  lines_ = std::move(kept);
}

std::string NotificationPermissions::text() const {
  std::string out;
  // Every line ends with '\n', the last one included.
  for (const auto& line : lines_) out.append(line.text).append("\n");
  return out;
}

Result<void> NotificationPermissions::write(const platform::Folder& data_folder) const {
  if (unreadable_) {
    return Error::message("notification_permissions could not be read, and is left as it is: " +
                          unreadable_->text);
  }
  return data_folder.replace_file(kNotificationPermissionsFile, text());
}

}  // namespace halvane::framework
