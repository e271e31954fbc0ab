// The answers the user gave when a site asked to show notifications, kept in
// the data folder so that they hold in later runs.
//
// The file kNotificationPermissionsFile holds one line for each site that
// has an answer, "<site> <answer>\n": the site "local" or "remote"
// (notification_sites.h), the answer "granted" or "denied". A line of any
// other form is no answer; a file that cannot be read holds none.
//
// A plain value; the file is read and replaced through the data folder held
// open (platform::Folder), as a whole. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "framework/notification_sites.h"
#include "platform/folder.h"

namespace halvane::framework {

inline constexpr std::string_view kNotificationPermissionsFile = "notification_permissions";

class NotificationPermissions {
 public:
  static NotificationPermissions parse(std::string_view text);
  static NotificationPermissions read(const platform::Folder& data_folder);

  // True: granted; false: denied; none: never answered.
  std::optional<bool> answer(NotificationSite site) const;
  void set(NotificationSite site, bool granted);

  // The file's content.
  std::string text() const;
  // Replaces the file, all at once.
  Result<void> write(const platform::Folder& data_folder) const;

 private:
  std::optional<bool> local_;
  std::optional<bool> remote_;
};

}  // namespace halvane::framework
