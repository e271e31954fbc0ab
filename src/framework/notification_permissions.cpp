#include "framework/notification_permissions.h"

namespace halvane::framework {
namespace {

constexpr std::string_view kLocal = "local";
constexpr std::string_view kRemote = "remote";
constexpr std::string_view kGranted = "granted";
constexpr std::string_view kDenied = "denied";

}  // namespace

NotificationPermissions NotificationPermissions::parse(std::string_view text) {
  NotificationPermissions kept;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    auto space = line.find(' ');
    if (space == std::string_view::npos) continue;
    std::string_view site = line.substr(0, space), answer = line.substr(space + 1);
    if (answer != kGranted && answer != kDenied) continue;
    if (site == kLocal) kept.local_ = answer == kGranted;
    if (site == kRemote) kept.remote_ = answer == kGranted;
  }
  return kept;
}

NotificationPermissions NotificationPermissions::read(const platform::Folder& data_folder) {
  auto text = data_folder.read_to_string(kNotificationPermissionsFile);
  return text ? parse(*text) : NotificationPermissions{};
}

std::optional<bool> NotificationPermissions::answer(NotificationSite site) const {
  return site == NotificationSite::local ? local_ : remote_;
}

void NotificationPermissions::set(NotificationSite site, bool granted) {
  (site == NotificationSite::local ? local_ : remote_) = granted;
}

std::string NotificationPermissions::text() const {
  std::string out;
  auto line = [&](std::string_view site, const std::optional<bool>& answer) {
    if (!answer) return;
    out.append(site).append(" ").append(*answer ? kGranted : kDenied).append("\n");
  };
  line(kLocal, local_);
  line(kRemote, remote_);
  return out;
}

Result<void> NotificationPermissions::write(const platform::Folder& data_folder) const {
  return data_folder.replace_file(kNotificationPermissionsFile, text());
}

}  // namespace halvane::framework
