// Tray icon as a StatusNotifierItem with a dbusmenu menu (see tray.h).
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>

#include "base/panic.h"
#include "base/thread_edge.h"
#include "base/ui_thread.h"
#include "platform/glib/gobject_ref.h"
#include "platform/tray.h"

namespace halvane::platform {
namespace {

// The Menu property hands out kMenuPath, so the dbusmenu server built in build_menu has to be
// exported at this same path.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// Used both as the well-known name watched for and as the interface of RegisterStatusNotifierItem.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// Introspection data for the exported item: on_get answers each property named here and on_method
// receives its four methods; the signals are declared, but nothing in this file emits them.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// Menu labels treat '_' as a mnemonic mark; a literal one is doubled.
std::string menu_label(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Example: "a_b" becomes "a__b"; every other character is copied unchanged.
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// Builds the IconPixmap value: one entry of width, height and ARGB32 bytes in network order, or an
// empty array when there is no image or the conversion gives no bytes.
GVariant* pixmaps(const std::optional<RgbaImage>& image) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  if (image) {
    std::vector<uint8_t> argb = rgba_to_argb32_network(*image);
    if (!argb.empty()) {
      // The bytes are copied into a floating GVariant that the @ay format then consumes, so argb
      // may end with this block.
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&b, "(ii@ay)", static_cast<gint32>(image->width),
                            static_cast<gint32>(image->height), bytes);
    }
  }
  return g_variant_builder_end(&b);
}

// An empty a(iiay), for the pixmap properties and the tooltip icon, which never carry an image.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Session-bus StatusNotifierItem: start() connects, exports the object, builds the menu and
// requests a unique name; once named, it watches for the watcher and registers with each one that
// appears. Bus callbacks receive this as user data, so the object must stay at one address while
// they can run.
class SniTrayIcon final : public TrayIcon {
 public:
  explicit SniTrayIcon(TrayIconOptions options) : options_(std::move(options)) {}

  ~SniTrayIcon() override {
    ui_thread_.check_release("TrayIcon::~TrayIcon");
    // No callback comes after these: the watch, the name and the object go
    // with their ids.
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (owner_id_) g_bus_unown_name(owner_id_);
    // Handlers are disconnected while the items are still alive, before server_ and root_ drop
    // their references.
    for (auto& [item, handler] : item_handlers_) g_signal_handler_disconnect(item, handler);
    // The menu goes before the object, and the bus last (members end in
    // reverse order of declaration).
    server_.reset();
    root_.reset();
    if (registration_id_) g_dbus_connection_unregister_object(bus_.get(), registration_id_);
  }

  std::string bus_name() const override {
    ui_thread_.check("TrayIcon::bus_name");
    return bus_name_;
  }

  // Must run once, on the UI thread, before use; a failing step returns at once and leaves the
  // later ids at 0, so the destructor undoes only what was done.
  Result<void> start() {
    ui_thread_.check("build_tray_icon");
    GOwnedError error;
    bus_ = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus_) return take_error(error);

    // Shared by all icons in the process, so two icons in one process get different names, and the
    // pid separates processes. Example: the second icon in process 4242 is
    // org.kde.StatusNotifierItem-4242-2.
    static std::atomic<unsigned> counter{0};
    bus_name_ =
        "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++counter);

    node_ = NodeInfo(g_dbus_node_info_new_for_xml(kIntrospection, error.out()));
    if (!node_) return take_error(error);
    // Only method calls and property reads are handled; there is no property setter, matching the
    // read-only properties in kIntrospection.
    static const GDBusInterfaceVTable vtable = {
        &SniTrayIcon::on_method, &SniTrayIcon::on_get, nullptr, {}};
    // this is the user data each vtable callback gets; no destroy notify is given, so the
    // destructor's unregister is what ends those callbacks.
    registration_id_ = g_dbus_connection_register_object(
        bus_.get(), kItemPath, g_dbus_node_info_lookup_interface(node_.get(), kItemInterface),
        &vtable, this, nullptr, error.out());
    if (!registration_id_) return take_error(error);

    // The menu is built before the name is requested, so it is already exported when a host can
    // first learn of the item.
    build_menu();
    // The bus answers the name's request later; the item is there for hosts
    // once it has the name. DO_NOT_QUEUE: the name now or not at all.
    owner_id_ = g_bus_own_name_on_connection(
        bus_.get(), bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        &SniTrayIcon::on_name_acquired, nullptr, this, nullptr);
    return {};
  }

 private:
  static Error take_error(const GOwnedError& error) {
    return Error::message(error ? error->message : "unknown D-Bus failure");
  }

  // One item per options_.menu entry, in order, under root_; each item's id and handler are
  // recorded so activations map back to ids and handlers can be disconnected later.
  void build_menu() {
    root_ = GRef<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
    for (const auto& entry : options_.menu) {
      // The root keeps the item; our reference ends with this iteration.
      auto owned = GRef<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
      // The raw pointer stays valid after owned ends, because the root holds the item for as long
      // as root_ lives.
      DbusmenuMenuitem* item = owned.get();
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL,
                                     menu_label(entry.text).c_str());
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
      item_ids_.emplace_back(item, entry.id);
      gulong handler = g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                                        G_CALLBACK(&SniTrayIcon::on_item_activated), this);
      item_handlers_.emplace_back(item, handler);
      dbusmenu_menuitem_child_append(root_.get(), item);
    }
    server_ = GRef<DbusmenuServer>::adopt(dbusmenu_server_new(kMenuPath));
    dbusmenu_server_set_root(server_.get(), root_.get());
  }

  // Every callback from the bus library runs at the edge of the UI thread's
  // loop: a fault there ends the program as any fault on the UI thread does,
  // and never unwinds into the library.
  static void on_item_activated(DbusmenuMenuitem* item, guint, gpointer self_ptr) {
    auto* self = static_cast<SniTrayIcon*>(self_ptr);
    run_ui_callback([&] {
      self->ui_thread_.check("TrayIcon menu activation");
      // Linear search from the activated item to its entry id; an unknown item is ignored, as is
      // every activation when on_menu is empty.
      for (const auto& [known, id] : self->item_ids_) {
        if (known == item) {
          if (self->options_.on_menu) self->options_.on_menu(id);
          return;
        }
      }
    });
  }

  // Reports one activation as a press followed by a release of the same button at the same point;
  // nothing is sent when on_event is empty.
  void click(TrayButton button, int x, int y) {
    if (!options_.on_event) return;
    TrayEvent e;
    e.kind = TrayEvent::Kind::Click;
    e.button = button;
    e.x = x;
    e.y = y;
    e.state = TrayButtonState::Pressed;
    options_.on_event(e);
    e.state = TrayButtonState::Released;
    options_.on_event(e);
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                        gpointer self_ptr) {
    auto* self = static_cast<SniTrayIcon*>(self_ptr);
    // Answer first: the handlers may take a while or end the program.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    run_ui_callback([&] {
      self->ui_thread_.check("TrayIcon method call");
      std::string m = method;
      // Scroll carries (is) rather than (ii), so it returns before the coordinates are read and is
      // otherwise ignored.
      if (m == "Scroll") return;
      gint x = 0, y = 0;
      g_variant_get(params, "(ii)", &x, &y);
      // Activate is the left button, SecondaryActivate the middle one and ContextMenu the right
      // one.
      if (m == "Activate") {
        self->click(TrayButton::Left, x, y);
      } else if (m == "SecondaryActivate") {
        self->click(TrayButton::Middle, x, y);
      } else if (m == "ContextMenu") {
        self->click(TrayButton::Right, x, y);
      }
    });
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* property, GError** error, gpointer self_ptr) {
    auto* self = static_cast<SniTrayIcon*>(self_ptr);
    GVariant* value = nullptr;
    run_ui_callback([&] {
      self->ui_thread_.check("TrayIcon property read");
      value = self->property(property);
    });
    // The bus library wants an error with every missing value.
    if (!value) {
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "the tray item could not read %s",
                  property);
    }
    return value;
  }

  // Builds a new value on each read; names not matched below read as an empty string, so no branch
  // returns null.
  GVariant* property(const std::string& p) const {
    const TrayIconOptions& s = options_;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(s.id.c_str());
    if (p == "Title") return g_variant_new_string(s.tooltip.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return pixmaps(s.image);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
    if (p == "ToolTip") {
      // ToolTip is icon name, icon pixmaps, title and text: no icon, the tooltip as title and an
      // empty text.
      return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), s.tooltip.c_str(), "");
    }
    // menu_on_left_click becomes ItemIsMenu, which asks hosts to open the menu on a left click
    // instead of sending Activate.
    if (p == "ItemIsMenu") return g_variant_new_boolean(s.menu_on_left_click);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    // IconThemePath, IconName, OverlayIconName, AttentionIconName,
    // AttentionMovieName: none.
    return g_variant_new_string("");
  }

  // Runs when the bus grants bus_name_; the watch is set up on the first grant only, and later
  // grants leave it in place.
  static void on_name_acquired(GDBusConnection* bus, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<SniTrayIcon*>(self_ptr);
    run_ui_callback([&] {
      self->ui_thread_.check("TrayIcon name acquisition");
      if (self->watch_id_) return;
      // The host may come later or be restarted: register whenever one
      // shows.
      self->watch_id_ =
          g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                         &SniTrayIcon::on_watcher_appeared, nullptr, self, nullptr);
    });
  }

  // owner is the watcher's unique name; the item registers with it under bus_name_ each time a
  // watcher appears.
  static void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar* owner,
                                  gpointer self_ptr) {
    auto* self = static_cast<SniTrayIcon*>(self_ptr);
    run_ui_callback([&] {
      self->ui_thread_.check("TrayIcon watcher registration");
      // Sent without asking for an answer: a watcher that never gives one
      // holds up nothing.
      g_dbus_connection_call(bus, owner, "/StatusNotifierWatcher", kWatcherName,
                             "RegisterStatusNotifierItem",
                             g_variant_new("(s)", self->bus_name_.c_str()), nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    });
  }

  using NodeInfo = GOwned<GDBusNodeInfo, &g_dbus_node_info_unref>;

  // The ids below stay 0 until their call succeeds, and the destructor releases only the nonzero
  // ones.
  UiThread ui_thread_;
  TrayIconOptions options_;
  GRef<GDBusConnection> bus_;
  NodeInfo node_;
  guint registration_id_ = 0;
  guint owner_id_ = 0;
  guint watch_id_ = 0;
  std::string bus_name_;
  GRef<DbusmenuServer> server_;
  GRef<DbusmenuMenuitem> root_;
  // Borrowed item pointers kept alive by root_, each paired with the entry id passed to on_menu.
  std::vector<std::pair<DbusmenuMenuitem*, std::string>> item_ids_;
  std::vector<std::pair<DbusmenuMenuitem*, gulong>> item_handlers_;
};

}  // namespace

Result<std::unique_ptr<TrayIcon>> build_tray_icon(TrayIconOptions options) {
  // The icon is on the heap before start(), so the address handed to the bus stays fixed when
  // ownership moves out; a failed start destroys it, undoing the steps that had succeeded.
  auto icon = std::make_unique<SniTrayIcon>(std::move(options));
  if (auto started = icon->start(); !started) return started.error();
  return std::unique_ptr<TrayIcon>(std::move(icon));
}

}  // namespace halvane::platform
