// The window area's read-only queries: cheap reads of the calling window.
#include <functional>
#include <string_view>
#include <utility>

#include "framework/runtime.h"

namespace halvane::framework {
namespace {

using StateQuery = Json (*)(const WindowState&);

// Pairs a command name with a plain function pointer that reads the answer from a state snapshot;
// captureless lambdas convert to that pointer, which is what lets kQueries be a constexpr table.
struct Query {
  std::string_view name;
  StateQuery read;
};

// These two helpers give the JSON shapes {"width","height"} and {"x","y"}, shared by window and
// monitor geometry alike.
Json size(int w, int h) { return Json{{"width", w}, {"height", h}}; }
Json position(int x, int y) { return Json{{"x", x}, {"y", y}}; }

// Any index outside monitors, including the -1 that WindowState uses for none, yields JSON null
// rather than an error; for example current_monitor -1 with two monitors answers null.
Json monitor(const WindowState& s, int index) {
  if (index < 0 || index >= static_cast<int>(s.monitors.size())) return Json(nullptr);
  const MonitorInfo& m = s.monitors[static_cast<size_t>(index)];
  return Json{
      {"name", m.name},
      {"position", position(m.x, m.y)},
      {"size", size(m.width, m.height)},
      {"workArea",
       {{"position", position(m.work_x, m.work_y)}, {"size", size(m.work_width, m.work_height)}}},
      {"scaleFactor", m.scale_factor}};
}

// handle_window_query scans this table in order and answers with the first row whose name matches,
// so each name must appear once; every hit takes a fresh query_state snapshot, and a new read-only
// query is added as one more row here.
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
    {"theme", [](const WindowState& s) { return Json(s.theme); }},
    {"cursor_position", [](const WindowState& s) { return position(s.cursor_x, s.cursor_y); }},
    {"current_monitor", [](const WindowState& s) { return monitor(s, s.current_monitor); }},
    {"primary_monitor", [](const WindowState& s) { return monitor(s, s.primary_monitor); }},
    {"available_monitors",
     [](const WindowState& s) {
       // Lists monitors in the order of WindowState::monitors, so current_monitor and
       // primary_monitor are positions in this array; with no monitors the answer is an empty
       // array.
       Json all = Json::array();
       for (int i = 0; i < static_cast<int>(s.monitors.size()); ++i) all.push_back(monitor(s, i));
       return all;
     }},
};

// The monitor that holds the point {"x", "y"} (physical pixels), or null.
Result<Json> monitor_from_point(const CommandMessage& message, const WindowState& s) {
  // Both arguments are read as raw JSON so that a failure to read either is passed on as it is,
  // while a value that is present but not a number gets the error below.
  auto x = get_command_arg<Json>(message, "x");
  if (!x) return x.error();
  auto y = get_command_arg<Json>(message, "y");
  if (!y) return y.error();
  if (!x->is_number() || !y->is_number()) {
    return Error::message("invalid args for command `monitor_from_point`: x and y must be numbers");
  }
  // The bounds are half-open: the left and top edges belong to a monitor, the right and bottom do
  // not, so with 1920-wide monitors at x 0 and x 1920 the point x=1920 falls to the second;
  // fractional coordinates compare directly against the integer bounds.
  double px = x->get<double>(), py = y->get<double>();
  for (int i = 0; i < static_cast<int>(s.monitors.size()); ++i) {
    const MonitorInfo& m = s.monitors[static_cast<size_t>(i)];
    // Where monitors overlap, the first in list order wins.
    if (px >= m.x && px < m.x + m.width && py >= m.y && py < m.y + m.height) return monitor(s, i);
  }
  // A point outside every monitor answers null, not an error.
  return Json(nullptr);
}

}  // namespace

// Answers the command against the window that sent it and returns true whenever it responded, with
// a value or an error; false means the name is no read-only window query, and the message is left
// unanswered for other handlers.
bool handle_window_query(CommandMessage& message, const std::vector<std::string>& labels) {
  const WindowRef& window = message.window();
  // Answers with the labels the caller passes in, without touching the window.
  if (message.name() == "list") {
    respond_to_command(message, Json(labels));
    return true;
  }
  // Concepts of mobile systems; a desktop window has neither.
  if (message.name() == "activity_name" || message.name() == "scene_identifier") {
    respond_to_command(message, Error::message("Command " + message.identifier() +
                                               " is not available on this platform"));
    return true;
  }
  // A failing query_state (the base Window always fails) answers with that error before the
  // arguments are even checked.
  if (message.name() == "monitor_from_point") {
    auto state = window->query_state();
    respond_to_command(message,
                       state ? monitor_from_point(message, *state) : Result<Json>(state.error()));
    return true;
  }
  // The title comes from the window itself, since WindowState carries no title.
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
