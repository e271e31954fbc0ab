// Whose pages may notify the user: the two sites that a permission to notify
// is asked for and kept by, and the origins that stand for them.
//
// The application's own pages are its local pages, and the remote pages that
// its access rules grant anything in the window that holds them. The local
// pages are one site; the granted remote pages, whatever their origin among
// the granted ones, are the other: one answer holds for all of them. Every
// other page is foreign and may not notify.
//
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/access.h"

namespace halvane::framework {

enum class NotificationSite { local, remote };

// The site of a page of the window `window_label`, committed with
// `page_url`; none for a foreign page.
std::optional<NotificationSite> notification_site(const AccessAuthority& authority,
                                                  std::string_view window_label,
                                                  std::string_view page_url);

// The origins of a site, "scheme://host[:port]": the local origin, or the
// origin of every remote rule whose pattern names one exactly (its scheme,
// host and port without a wildcard), each once, in the rules' order.
std::vector<std::string> site_origins(const AccessAuthority& authority, NotificationSite site);

}  // namespace halvane::framework
