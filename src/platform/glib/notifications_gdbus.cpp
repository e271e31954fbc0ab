// Desktop notifications over the session bus (see notifications.h): the
// org.freedesktop.Notifications calls, made without waiting.
#include <gio/gio.h>

#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "base/thread_edge.h"
#include "base/ui_thread.h"
#include "platform/glib/gobject_ref.h"
#include "platform/notifications.h"

namespace halvane::platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kTimeoutMs = static_cast<int>(kNotifyTimeout.count() * 1000);

std::string error_text(GError* error) {
  if (!error) return "the notification service gave no answer";
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    return "the notification service did not answer within " +
           std::to_string(kNotifyTimeout.count()) + " seconds";
  }
  // The service's own words, without the bus's name for the error.
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return error->message;
}

// The notifier's state, shared with nothing but held weakly by its calls
// under way: once the notifier is gone, their answers find nothing to reach.
class Calls : public std::enable_shared_from_this<Calls> {
 public:
  explicit Calls(std::string app_name) : app_name_(std::move(app_name)) {}

  ~Calls() {
    // Whatever is still under way comes back cancelled, to no one.
    g_cancellable_cancel(cancel_.get());
    if (closed_signal_) g_dbus_connection_signal_unsubscribe(bus_.get(), closed_signal_);
  }

  void show(const std::string& title, const std::string& body, Notifier::Shown shown,
            Notifier::Closed closed) {
    ui_thread_.check("Notifier::show");
    uint64_t key = ++last_call_;
    waiting_[key] = Waiting{title, body, std::move(shown), std::move(closed)};
    if (bus_) {
      send_notify(key);
      return;
    }
    // The bus's own connection is made without waiting too.
    g_bus_get(G_BUS_TYPE_SESSION, cancel_.get(), &Calls::on_bus,
              new CallRef{weak_from_this(), key});
  }

  void close(uint32_t id) {
    ui_thread_.check("Notifier::close");
    open_.erase(id);
    if (!bus_) return;
    g_dbus_connection_call(bus_.get(), kService, kPath, kService, "CloseNotification",
                           g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, kTimeoutMs,
                           cancel_.get(), nullptr, nullptr);
  }

  void check_release() const noexcept { ui_thread_.check_release("Notifier::~Notifier"); }

 private:
  struct Waiting {
    std::string title;
    std::string body;
    Notifier::Shown shown;
    Notifier::Closed closed;
  };
  // One call's way back: its key among the waiting ones.
  struct CallRef {
    std::weak_ptr<Calls> calls;
    uint64_t key;
  };

  // The notifier of a call that comes back, when it is still there.
  static std::shared_ptr<Calls> reach(const CallRef& ref, const char* operation) {
    auto calls = ref.calls.lock();
    if (calls) calls->ui_thread_.check(operation);
    return calls;
  }

  // The waiting call `key`, taken out; none when it was answered already.
  std::optional<Waiting> take(uint64_t key) {
    auto it = waiting_.find(key);
    if (it == waiting_.end()) return std::nullopt;
    Waiting call = std::move(it->second);
    waiting_.erase(it);
    return call;
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CallRef> ref(static_cast<CallRef*>(data));
    GOwnedError error;
    auto bus = GRef<GDBusConnection>::adopt(g_bus_get_finish(result, error.out()));
    run_ui_callback([&] {
      auto calls = reach(*ref, "Notifier bus connection");
      if (!calls) return;
      if (bus && !calls->bus_) calls->watch(std::move(bus));
      if (calls->bus_) {
        if (calls->waiting_.count(ref->key)) calls->send_notify(ref->key);
        return;
      }
      if (auto call = calls->take(ref->key); call && call->shown) {
        call->shown(Error::message(error_text(error.get())));
      }
    });
  }

  static void on_notify_answer(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CallRef> ref(static_cast<CallRef*>(data));
    GOwnedError error;
    GOwnedVariant reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    run_ui_callback([&] {
      auto calls = reach(*ref, "Notifier answer");
      if (!calls) return;
      auto call = calls->take(ref->key);
      if (!call) return;
      if (!reply) {
        if (call->shown) call->shown(Error::message(error_text(error.get())));
        return;
      }
      guint32 id = 0;
      g_variant_get(reply.get(), "(u)", &id);
      if (call->closed) calls->open_[id] = std::move(call->closed);
      if (call->shown) call->shown(id);
    });
  }

  static void on_closed_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GVariant* parameters, gpointer data) {
    auto* weak = static_cast<std::weak_ptr<Calls>*>(data);
    run_ui_callback([&] {
      auto calls = weak->lock();
      if (!calls) return;
      calls->ui_thread_.check("Notifier closed signal");
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
      guint32 id = 0, reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
      auto it = calls->open_.find(id);
      if (it == calls->open_.end()) return;
      Notifier::Closed closed = std::move(it->second);
      calls->open_.erase(it);
      closed();
    });
  }

  static void forget_weak(gpointer data) { delete static_cast<std::weak_ptr<Calls>*>(data); }

  void watch(GRef<GDBusConnection> bus) {
    bus_ = std::move(bus);
    closed_signal_ = g_dbus_connection_signal_subscribe(
        bus_.get(), kService, kService, "NotificationClosed", kPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &Calls::on_closed_signal,
        new std::weak_ptr<Calls>(weak_from_this()), &Calls::forget_weak);
  }

  void send_notify(uint64_t key) {
    const Waiting& call = waiting_.at(key);
    GVariant* parameters =
        g_variant_new("(susss@as@a{sv}i)", app_name_.c_str(), 0u, "", call.title.c_str(),
                      call.body.c_str(), g_variant_new_strv(nullptr, 0),
                      g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1);
    g_dbus_connection_call(bus_.get(), kService, kPath, kService, "Notify", parameters,
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, cancel_.get(),
                           &Calls::on_notify_answer, new CallRef{weak_from_this(), key});
  }

  UiThread ui_thread_;
  std::string app_name_;
  GRef<GCancellable> cancel_ = GRef<GCancellable>::adopt(g_cancellable_new());
  GRef<GDBusConnection> bus_;
  guint closed_signal_ = 0;
  uint64_t last_call_ = 0;
  std::map<uint64_t, Waiting> waiting_;
  // Shown notifications whose end someone watches, by the service's id.
  std::map<uint32_t, Notifier::Closed> open_;
};

class BusNotifier final : public Notifier {
 public:
  explicit BusNotifier(std::string app_name)
      : calls_(std::make_shared<Calls>(std::move(app_name))) {}
  ~BusNotifier() override { calls_->check_release(); }

  void show(const std::string& title, const std::string& body, Shown shown,
            Closed closed) override {
    calls_->show(title, body, std::move(shown), std::move(closed));
  }
  void close(uint32_t id) override { calls_->close(id); }

 private:
  std::shared_ptr<Calls> calls_;
};

}  // namespace

std::unique_ptr<Notifier> make_desktop_notifier(const std::string& app_name) {
  return std::make_unique<BusNotifier>(app_name);
}

}  // namespace halvane::platform
