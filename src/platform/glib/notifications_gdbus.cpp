// Desktop notifications over the session bus (see notifications.h): the
// org.freedesktop.Notifications calls, made without waiting.
//
// The service's ids are only meaningful to the instance that gave them: a
// restarted service counts from 1 again. So every notification is sent to
// the unique bus name of one instance (learnt from its answer to
// GetCapabilities, which also says whether it shows actions), its close goes
// to that same name only, and its signals count only from that name. When
// the well-known name gets another owner or none, that instance and all it
// showed are forgotten.
#include <gio/gio.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/thread_edge.h"
#include "base/ui_thread.h"
#include "platform/glib/gobject_ref.h"
#include "platform/notifications.h"

namespace halvane::platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kDefaultAction = "default";
constexpr int kTimeoutMs = static_cast<int>(kNotifyTimeout.count() * 1000);

using GOwnedMessage = GRef<GDBusMessage>;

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

// Whether a GetCapabilities answer names "actions".
bool offers_actions(GDBusMessage* reply) {
  GVariant* body = g_dbus_message_get_body(reply);
  if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(as)"))) return false;
  GOwnedVariant list(g_variant_get_child_value(body, 0));
  for (gsize i = 0, count = g_variant_n_children(list.get()); i < count; ++i) {
    const gchar* name = nullptr;
    g_variant_get_child(list.get(), i, "&s", &name);
    if (g_strcmp0(name, "actions") == 0) return true;
  }
  return false;
}

// The notifier's state, shared with nothing but held weakly by its calls
// under way: once the notifier is gone, their answers find nothing to reach.
class Calls : public std::enable_shared_from_this<Calls> {
 public:
  explicit Calls(std::string app_name) : app_name_(std::move(app_name)) {}

  ~Calls() {
    // Whatever is still under way comes back cancelled, to no one.
    g_cancellable_cancel(cancel_.get());
    if (owner_watch_) g_bus_unwatch_name(owner_watch_);
    for (guint signal : {closed_signal_, action_signal_}) {
      if (signal) g_dbus_connection_signal_unsubscribe(bus_.get(), signal);
    }
  }

  void show(const std::string& title, const std::string& body, Notifier::Handlers handlers) {
    ui_thread_.check("Notifier::show");
    waiting_[++last_key_] = Waiting{title, body, std::move(handlers), {}};
    send_waiting();
  }

  void close(NotificationKey key) {
    ui_thread_.check("Notifier::close");
    auto it = open_.find(key);
    if (it == open_.end()) return;
    Open gone = std::move(it->second);
    open_.erase(it);
    // Open notifications are all of the current instance: those of an
    // instance that left were forgotten with it.
    g_dbus_connection_call(bus_.get(), gone.instance.c_str(), kPath, kService, "CloseNotification",
                           g_variant_new("(u)", gone.id), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           kTimeoutMs, cancel_.get(), nullptr, nullptr);
  }

  void check_release() const noexcept { ui_thread_.check_release("Notifier::~Notifier"); }

 private:
  // A notification not yet answered by the service.
  struct Waiting {
    std::string title;
    std::string body;
    Notifier::Handlers handlers;
    std::string sent_to;  // the instance that has it; empty: not yet sent
  };
  // A shown notification, by the instance that gave it its id.
  struct Open {
    std::string instance;
    uint32_t id = 0;
    Notifier::Closed closed;
    Notifier::Clicked clicked;
  };
  // The service instance the notifications go to: its unique bus name.
  struct Instance {
    std::string name;
    bool actions = false;
  };
  // One Notify call's way back.
  struct CallRef {
    std::weak_ptr<Calls> calls;
    NotificationKey key;
  };
  using WeakCalls = std::weak_ptr<Calls>;

  // The notifier of a callback, when it is still there.
  static std::shared_ptr<Calls> reach(const WeakCalls& weak, const char* operation) {
    auto calls = weak.lock();
    if (calls) calls->ui_thread_.check(operation);
    return calls;
  }
  static void forget_weak(gpointer data) { delete static_cast<WeakCalls*>(data); }

  // Moves every waiting notification on as far as it can go now: the bus's
  // connection, then the instance, then the instance itself.
  void send_waiting() {
    if (!bus_) {
      if (connecting_) return;
      // The bus's own connection is made without waiting too.
      connecting_ = true;
      g_bus_get(G_BUS_TYPE_SESSION, cancel_.get(), &Calls::on_bus, new WeakCalls(weak_from_this()));
      return;
    }
    if (!instance_) {
      ask_instance();
      return;
    }
    for (auto& [key, call] : waiting_) {
      if (call.sent_to.empty()) send_notify(key, call);
    }
  }

  // Every waiting notification not yet sent gets `error`.
  void fail_unsent(const std::string& error) {
    std::vector<Notifier::Shown> failed;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (!it->second.sent_to.empty()) {
        ++it;
        continue;
      }
      failed.push_back(std::move(it->second.handlers.shown));
      it = waiting_.erase(it);
    }
    for (auto& shown : failed) {
      if (shown) shown(Error::message(error));
    }
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<WeakCalls> weak(static_cast<WeakCalls*>(data));
    GOwnedError error;
    auto bus = GRef<GDBusConnection>::adopt(g_bus_get_finish(result, error.out()));
    run_ui_callback([&] {
      auto calls = reach(*weak, "Notifier bus connection");
      if (!calls) return;
      calls->connecting_ = false;
      if (!bus) {
        calls->fail_unsent(error_text(error.get()));
        return;
      }
      calls->watch(std::move(bus));
      calls->send_waiting();
    });
  }

  void watch(GRef<GDBusConnection> bus) {
    bus_ = std::move(bus);
    // Subscribed for any sender: the sender is checked here, against the
    // instance, which the bus's own matching on a well-known name does not
    // do on every bus.
    closed_signal_ = g_dbus_connection_signal_subscribe(
        bus_.get(), nullptr, kService, "NotificationClosed", kPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &Calls::on_closed_signal, new WeakCalls(weak_from_this()),
        &Calls::forget_weak);
    action_signal_ = g_dbus_connection_signal_subscribe(
        bus_.get(), nullptr, kService, "ActionInvoked", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &Calls::on_action_signal, new WeakCalls(weak_from_this()), &Calls::forget_weak);
    owner_watch_ = g_bus_watch_name_on_connection(
        bus_.get(), kService, G_BUS_NAME_WATCHER_FLAGS_NONE, &Calls::on_owner_appeared,
        &Calls::on_owner_vanished, new WeakCalls(weak_from_this()), &Calls::forget_weak);
  }

  // Asks the well-known name what it offers; the answer comes from the
  // instance that owns it, and names it.
  void ask_instance() {
    if (asking_) return;
    asking_ = true;
    GOwnedMessage call = GOwnedMessage::adopt(
        g_dbus_message_new_method_call(kService, kPath, kService, "GetCapabilities"));
    g_dbus_connection_send_message_with_reply(
        bus_.get(), call.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, kTimeoutMs, nullptr, cancel_.get(),
        &Calls::on_capabilities, new WeakCalls(weak_from_this()));
  }

  static void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<WeakCalls> weak(static_cast<WeakCalls*>(data));
    GOwnedError error;
    GOwnedMessage reply = GOwnedMessage::adopt(g_dbus_connection_send_message_with_reply_finish(
        G_DBUS_CONNECTION(source), result, error.out()));
    run_ui_callback([&] {
      auto calls = reach(*weak, "Notifier capabilities");
      if (!calls) return;
      calls->asking_ = false;
      const gchar* sender = reply ? g_dbus_message_get_sender(reply.get()) : nullptr;
      const bool answered = reply && g_dbus_message_get_message_type(reply.get()) ==
                                         G_DBUS_MESSAGE_TYPE_METHOD_RETURN;
      // An error from the bus itself means that no instance owns the name;
      // one from an instance still names it: one that cannot list what it
      // offers shows no actions.
      if (reply && !answered && (!sender || g_strcmp0(sender, "org.freedesktop.DBus") == 0)) {
        sender = nullptr;
        (void)g_dbus_message_to_gerror(reply.get(), error.out());
      }
      if (!sender) {
        calls->fail_unsent(error_text(error.get()));
        return;
      }
      if (calls->owner_known_ && calls->owner_ != sender) {
        // An instance that has already given the name up: ask its successor,
        // or learn that there is none.
        calls->ask_instance();
        return;
      }
      calls->instance_ = Instance{sender, answered && offers_actions(reply.get())};
      calls->send_waiting();
    });
  }

  void send_notify(NotificationKey key, Waiting& call) {
    call.sent_to = instance_->name;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // A click is offered only where the service shows actions: some that do
    // not show them turn a notification with actions into a dialog.
    if (instance_->actions) {
      g_variant_builder_add(&actions, "s", kDefaultAction);
      g_variant_builder_add(&actions, "s", "Open");
    }
    GVariant* parameters = g_variant_new(
        "(susssas@a{sv}i)", app_name_.c_str(), 0u, "", call.title.c_str(), call.body.c_str(),
        &actions, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1);
    g_dbus_connection_call(bus_.get(), call.sent_to.c_str(), kPath, kService, "Notify", parameters,
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, cancel_.get(),
                           &Calls::on_notify_answer, new CallRef{weak_from_this(), key});
  }

  static void on_notify_answer(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CallRef> ref(static_cast<CallRef*>(data));
    GOwnedError error;
    GOwnedVariant reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    run_ui_callback([&] {
      auto calls = reach(ref->calls, "Notifier answer");
      if (!calls) return;
      auto it = calls->waiting_.find(ref->key);
      if (it == calls->waiting_.end()) return;
      Waiting call = std::move(it->second);
      calls->waiting_.erase(it);
      if (!reply) {
        if (call.handlers.shown) call.handlers.shown(Error::message(error_text(error.get())));
        return;
      }
      guint32 id = 0;
      g_variant_get(reply.get(), "(u)", &id);
      const bool current = calls->instance_ && calls->instance_->name == call.sent_to;
      if (current) {
        calls->open_[ref->key] = Open{call.sent_to, id, std::move(call.handlers.closed),
                                      std::move(call.handlers.clicked)};
      }
      if (call.handlers.shown) call.handlers.shown(ref->key);
      // Shown by an instance that has gone since: it went with it.
      if (!current && call.handlers.closed) call.handlers.closed();
    });
  }

  // The open notification that `sender` knows as `id`.
  std::map<NotificationKey, Open>::iterator find_open(const gchar* sender, guint32 id) {
    if (!instance_ || instance_->name != sender) return open_.end();
    return std::find_if(open_.begin(), open_.end(), [&](const auto& entry) {
      return entry.second.id == id && entry.second.instance == sender;
    });
  }

  static void on_closed_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                               const gchar*, GVariant* parameters, gpointer data) {
    run_ui_callback([&] {
      auto calls = reach(*static_cast<WeakCalls*>(data), "Notifier closed signal");
      if (!calls || !sender || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
      guint32 id = 0, reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
      auto it = calls->find_open(sender, id);
      if (it == calls->open_.end()) return;
      Notifier::Closed closed = std::move(it->second.closed);
      calls->open_.erase(it);
      if (closed) closed();
    });
  }

  static void on_action_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                               const gchar*, GVariant* parameters, gpointer data) {
    run_ui_callback([&] {
      auto calls = reach(*static_cast<WeakCalls*>(data), "Notifier action signal");
      if (!calls || !sender || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
      guint32 id = 0;
      const gchar* action = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &action);
      if (g_strcmp0(action, kDefaultAction) != 0) return;
      auto it = calls->find_open(sender, id);
      if (it == calls->open_.end() || !it->second.clicked) return;
      // A copy: the click may close it, and the service's close follows.
      Notifier::Clicked clicked = it->second.clicked;
      clicked();
    });
  }

  static void on_owner_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    run_ui_callback([&] {
      if (auto calls = reach(*static_cast<WeakCalls*>(data), "Notifier owner")) {
        calls->owner_changed(owner);
      }
    });
  }

  static void on_owner_vanished(GDBusConnection*, const gchar*, gpointer data) {
    run_ui_callback([&] {
      if (auto calls = reach(*static_cast<WeakCalls*>(data), "Notifier owner")) {
        calls->owner_changed("");
      }
    });
  }

  void owner_changed(std::string owner) {
    owner_known_ = true;
    owner_ = std::move(owner);
    if (!instance_ || instance_->name == owner_) return;
    // The instance has gone, and what it showed with it; its ids mean
    // nothing to the next one.
    instance_.reset();
    std::map<NotificationKey, Open> gone = std::exchange(open_, {});
    for (auto& [key, shown] : gone) {
      if (shown.closed) shown.closed();
    }
    auto unsent = std::any_of(waiting_.begin(), waiting_.end(),
                              [](const auto& entry) { return entry.second.sent_to.empty(); });
    if (unsent) send_waiting();
  }

  UiThread ui_thread_;
  std::string app_name_;
  GRef<GCancellable> cancel_ = GRef<GCancellable>::adopt(g_cancellable_new());
  GRef<GDBusConnection> bus_;
  bool connecting_ = false;
  guint closed_signal_ = 0;
  guint action_signal_ = 0;
  guint owner_watch_ = 0;
  // The well-known name's owner as last heard (empty: none), once heard.
  bool owner_known_ = false;
  std::string owner_;
  std::optional<Instance> instance_;
  bool asking_ = false;
  NotificationKey last_key_ = 0;
  std::map<NotificationKey, Waiting> waiting_;
  // Shown notifications of the current instance.
  std::map<NotificationKey, Open> open_;
};

class BusNotifier final : public Notifier {
 public:
  explicit BusNotifier(std::string app_name)
      : calls_(std::make_shared<Calls>(std::move(app_name))) {}
  ~BusNotifier() override { calls_->check_release(); }

  void show(const std::string& title, const std::string& body, Handlers handlers) override {
    calls_->show(title, body, std::move(handlers));
  }
  void close(NotificationKey key) override { calls_->close(key); }

 private:
  std::shared_ptr<Calls> calls_;
};

}  // namespace

std::unique_ptr<Notifier> make_desktop_notifier(const std::string& app_name) {
  return std::make_unique<BusNotifier>(app_name);
}

}  // namespace halvane::platform
