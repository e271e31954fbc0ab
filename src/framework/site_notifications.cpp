/*
 * Decides what happens when a page asks for notification permission, when the web view wants the
 * origins already answered, and when a page shows a notification. Answers are kept per
 * NotificationSite, which is derived from the app context's access authority, the window label and
 * the page URL. They are read from the data folder at the first need and written back after each
 * new answer. A shown notification is mirrored on the desktop through the Notifier and tracked in
 * shown_ under a counter key until either side ends it, and that end then closes the other side.
 * Callbacks left with the dialog or the notifier hold this object weakly.
 */
#include "framework/site_notifications.h"

#include <utility>

#include "framework/app_access.h"
#include "framework/context.h"
#include "framework/plugin_notification.h"

namespace halvane::framework {
namespace {

Question permission_question(const std::string& page_url) {
  return Question{"Notifications", "Allow this page to show notifications?",
                  "The page " + page_url +
                      " asks to show desktop notifications. Your answer is kept for its site.",
                  "_Allow", "_Deny"};
}

}  // namespace

SiteNotifications::SiteNotifications(std::shared_ptr<platform::Notifier> notifier,
                                     std::function<void(const AppHandle&)> clicked)
    : notifier_(std::move(notifier)), clicked_(std::move(clicked)) {}

std::optional<NotificationSite> SiteNotifications::site_of(const AppHandle& app,
                                                           const WindowRef& window,
                                                           const std::string& page_url) const {
  const AppContext* context = app_context(app);
  if (!context) return std::nullopt;
  return notification_site(context->access_authority, window->label(), page_url);
}

// Loaded only once. A data folder that appears after the first call is never read, and without a
// folder the answers start empty.
NotificationPermissions& SiteNotifications::kept(const AppHandle& app) {
  if (!kept_) {
    // Without its data folder the program ends in its set-up; until then
    // the answers are this run's only.
    if (auto folder = app_data_folder(app)) data_folder_ = std::move(*folder);
    kept_ = data_folder_ ? NotificationPermissions::read(*data_folder_) : NotificationPermissions{};
  }
  return *kept_;
}

void SiteNotifications::keep(NotificationSite site, bool granted) {
  // permission_requested calls kept() before it opens the dialog, so an answer arriving later
  // finds kept_ set.
  if (!kept_) return;
  kept_->set(site, granted);
  // Best effort: an answer that cannot be written still holds for this run.
  if (data_folder_) (void)kept_->write(*data_folder_);
}

void SiteNotifications::permission_requested(const AppHandle& app, const WindowRef& window,
                                             const std::string& page_url,
                                             std::unique_ptr<PermissionReply> reply) {
  ui_thread_.check("SiteNotifications::permission_requested");
  // A page whose site cannot be determined is refused without a dialog.
  auto site = site_of(app, window, page_url);
  if (!site) {
    reply->send(false);
    return;
  }
  if (auto answer = kept(app).answer(*site)) {
    reply->send(*answer);
    return;
  }
  // Moving the reply into a shared_ptr makes the capturing lambda copyable.
  std::shared_ptr<PermissionReply> waiting(std::move(reply));
  window->ask(permission_question(page_url),
              [self = weak_from_this(), site = *site, waiting](std::optional<bool> answer) {
                // A dismissed dialog (no answer) is not kept, so the page is asked again next
                // time. It is told false meanwhile, and the reply is sent even when this object is
                // gone.
                if (answer) {
                  if (auto alive = self.lock()) alive->keep(site, *answer);
                }
                waiting->send(answer.value_or(false));
              });
}

NotificationOrigins SiteNotifications::known_origins(const AppHandle& app) {
  ui_thread_.check("SiteNotifications::known_origins");
  NotificationOrigins origins;
  const AppContext* context = app_context(app);
  if (!context) return origins;
  // A site with no kept answer adds its origins to neither list.
  for (auto site : {NotificationSite::local, NotificationSite::remote}) {
    auto answer = kept(app).answer(site);
    if (!answer) continue;
    auto& list = *answer ? origins.allowed : origins.denied;
    for (auto& origin : site_origins(context->access_authority, site)) {
      list.push_back(std::move(origin));
    }
  }
  return origins;
}

void SiteNotifications::notification_shown(const AppHandle& app, const WindowRef& window,
                                           const std::string& page_url,
                                           std::unique_ptr<PageNotification> notification) {
  ui_thread_.check("SiteNotifications::notification_shown");
  auto site = site_of(app, window, page_url);
  // On an optional, nullopt != true holds, so a site never answered is closed just like a denied
  // one.
  if (!site || kept(app).answer(*site) != true) {
    notification->close();
    return;
  }
  // Keys start at 1 and only grow, so a late callback for an erased entry finds nothing.
  const uint64_t key = ++last_shown_;
  std::string title = notification->title(), body = notification->body();
  std::weak_ptr<SiteNotifications> self = weak_from_this();
  notification->on_closed([self, key] {
    if (auto alive = self.lock()) alive->page_ended(key);
  });
  // The entry exists before show() is called, so a handler that show() runs itself still finds it.
  shown_[key].page = std::move(notification);
  platform::Notifier::Handlers handlers;
  handlers.shown = [self, key](Result<platform::NotificationKey> desktop_key) {
    if (auto alive = self.lock()) alive->service_answered(key, std::move(desktop_key));
  };
  handlers.closed = [self, key] {
    if (auto alive = self.lock()) alive->service_ended(key);
  };
  // The window comes forward as for the program's own notifications, and
  // the page hears of the click as in a browser.
  auto bring_forward = notification_click_handler(app, clicked_);
  handlers.clicked = [self, key, bring_forward] {
    if (bring_forward) bring_forward();
    if (auto alive = self.lock()) alive->desktop_clicked(key);
  };
  notifier_->show(title, body, std::move(handlers));
}

void SiteNotifications::desktop_clicked(uint64_t key) {
  auto it = shown_.find(key);
  if (it != shown_.end() && !it->second.page_gone) it->second.page->click();
}

// If the desktop key is not known yet, the entry stays, marked, until service_answered closes the
// desktop side and erases it.
void SiteNotifications::page_ended(uint64_t key) {
  auto it = shown_.find(key);
  if (it == shown_.end()) return;
  if (!it->second.desktop_key) {
    // The service's id comes with its answer; it is closed then.
    it->second.page_gone = true;
    return;
  }
  notifier_->close(*it->second.desktop_key);
  shown_.erase(it);
}

// Success with the page still open records the key. A failure, or a page already gone, removes the
// entry and closes whichever side remains.
void SiteNotifications::service_answered(uint64_t key,
                                         Result<platform::NotificationKey> desktop_key) {
  auto it = shown_.find(key);
  if (it == shown_.end()) return;
  if (desktop_key && !it->second.page_gone) {
    it->second.desktop_key = *desktop_key;
    return;
  }
  if (desktop_key) notifier_->close(*desktop_key);
  // Taken out first: closing the page's reports back here.
  Shown ended = std::move(it->second);
  shown_.erase(it);
  if (!ended.page_gone) ended.page->close();
}

// The page's own close then reaches page_ended, which no longer finds the entry.
void SiteNotifications::service_ended(uint64_t key) {
  auto it = shown_.find(key);
  if (it == shown_.end()) return;
  Shown ended = std::move(it->second);
  shown_.erase(it);
  if (!ended.page_gone) ended.page->close();
}

}  // namespace halvane::framework
