// The window area's read-only queries: cheap reads of the calling window.
#include <functional>
#include <string_view>
#include <utility>

#include "framework/runtime.h"

namespace halvane::framework {
namespace {

using StateQuery = Json (*)(const WindowState&);

struct Query {
  std::string_view name;
  StateQuery read;
};

Json size(int w, int h) { return Json{{"width", w}, {"height", h}}; }
Json position(int x, int y) { return Json{{"x", x}, {"y", y}}; }

constexpr Query kQueries[] = {
    {"inner_position", [](const WindowState& s) { return position(s.inner_x, s.inner_y); }},
    {"inner_size", [](const WindowState& s) { return size(s.inner_width, s.inner_height); }},
    {"is_always_on_top", [](const WindowState& s) { return Json(s.always_on_top); }},
    {"is_closable", [](const WindowState& s) { return Json(s.closable); }},
    {"is_decorated", [](const WindowState& s) { return Json(s.decorated); }},
    {"is_enabled", [](const WindowState& s) { return Json(s.enabled); }},
    {"is_focused", [](const WindowState& s) { return Json(s.focused); }},
    {"is_fullscreen", [](const WindowState& s) { return Json(s.fullscreen); }},
    {"is_maximizable", [](const WindowState& s) { return Json(s.maximizable); }},
    {"is_maximized", [](const WindowState& s) { return Json(s.maximized); }},
    {"is_minimizable", [](const WindowState& s) { return Json(s.minimizable); }},
    {"is_minimized", [](const WindowState& s) { return Json(s.minimized); }},
    {"is_resizable", [](const WindowState& s) { return Json(s.resizable); }},
    {"is_visible", [](const WindowState& s) { return Json(s.visible); }},
    {"outer_position", [](const WindowState& s) { return position(s.outer_x, s.outer_y); }},
    {"outer_size", [](const WindowState& s) { return size(s.outer_width, s.outer_height); }},
    {"scale_factor", [](const WindowState& s) { return Json(s.scale_factor); }},
};

}  // namespace

bool handle_window_query(CommandMessage& message) {
  const WindowRef& window = message.window();
  if (message.name() == "title") {
    auto title = window->title();
    respond_to_command(message, title ? Result<Json>(Json(*title)) : Result<Json>(title.error()));
    return true;
  }
  for (const auto& query : kQueries) {
    if (query.name != message.name()) continue;
    auto state = window->query_state();
    respond_to_command(message,
                       state ? Result<Json>(query.read(*state)) : Result<Json>(state.error()));
    return true;
  }
  return false;
}

}  // namespace halvane::framework
