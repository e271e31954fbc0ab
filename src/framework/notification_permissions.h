// The answers the user gave when a site asked to show notifications, kept in
// the data folder so that they hold in later runs.
//
// The file kNotificationPermissionsFile holds one line for each site that
// has an answer, "<site> <answer>\n": the site "local" or "remote"
// (notification_sites.h), the answer "granted" or "denied"; a line may end
// with "\r\n" too. When a site has several lines, its last counts. Every
// other line is no answer, and is kept as it is: a hand-edited file loses
// nothing but what the program itself replaces (a site's answer lines, when
// it keeps a new answer for that site). Removing a site's line (or the
// file) while the program is not running makes the site be asked again.
//
// A plain value; the file is read and replaced through the data folder held
// open (platform::Folder), as a whole. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "framework/notification_sites.h"
#include "platform/folder.h"

namespace halvane::framework {

inline constexpr std::string_view kNotificationPermissionsFile = "notification_permissions";

class NotificationPermissions {
 public:
  static NotificationPermissions parse(std::string_view text);
  // A file that is there but cannot be read gives no answers, and is never
  // written over (write() refuses).
  static NotificationPermissions read(const platform::Folder& data_folder);

  // True: granted; false: denied; none: never answered.
  std::optional<bool> answer(NotificationSite site) const;
  // The site's answer lines give way to one line with this answer, where
  // its last one was (at the end when it had none).
  void set(NotificationSite site, bool granted);

  // The file's content: every line read, as it was, but for the answers
  // set since.
  std::string text() const;
  // Replaces the file, all at once.
  Result<void> write(const platform::Folder& data_folder) const;

 private:
  // One line, without its "\n".
  struct Line {
    std::string text;
    std::optional<NotificationSite> site;  // none: not an answer
    bool granted = false;
  };
  static Line parse_line(std::string_view text);

  std::vector<Line> lines_;
  // The file as it was could not be read: writing would lose it.
  std::optional<Error> unreadable_;
};

}  // namespace halvane::framework
