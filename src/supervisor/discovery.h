// Where the engine comes from: one already answering, the installed engine
// service, or a port for an engine of our own. Every call that probes or
// runs a tool blocks and takes no lock, and refuses the UI thread
// (check_off_ui_loop); the pure ones run anywhere.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/folder.h"

namespace halvane::supervisor {

// The first port of the range, in increasing order, whose probe is Healthy;
// the ports after it are not probed.
std::optional<uint16_t> find_running_engine();

// The engine service's unit, as the engine's installation registers it with
// the service manager.
inline constexpr std::string_view kEngineServiceUnit = "halvane-engine.service";

// Whether the engine service is installed: the service manager knows its
// unit file (platform::service_unit_known, asked through `systemctl` at the
// given absolute path; the system's own by default). No service manager, no
// tool or any failure of the tool counts as no service.
bool check_engine_service();
bool check_engine_service(const std::filesystem::path& systemctl);

// The saved port (engine_port, read through the data folder) when it is in
// the range and nothing answers there; otherwise the first port of the
// range where nothing answers; nullopt when every port is taken.
std::optional<uint16_t> choose_engine_port(const platform::Folder& data_folder);

// The saved port's text read as a number: white space trimmed at both ends,
// then at most one '+' and one or more ASCII digits, 65535 at most. Any other
// text gives nullopt. Pure.
std::optional<uint16_t> parse_saved_port(std::string_view text);

// `text` without Unicode white space at either end (a byte-order mark is not
// white space). Pure.
std::string_view trim_text(std::string_view text);

// "Other programs on this PC use all of Halvane's ports (8765-8774)."
std::string no_free_port_message();

}  // namespace halvane::supervisor
