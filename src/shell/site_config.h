// First-run site configuration: site.yaml in the data folder, written once
// from the site template installed with the engine.
//
// Any thread; blocks on small file operations (the set-up hook calls it on
// the UI thread, where they are short).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/folder.h"

namespace halvane::shell {

// The template below the resource folder, as one relative piece.
inline constexpr std::string_view kSiteTemplate = "engine/_internal/halvane/templates/general.yaml";
// What the template writes for the installation's models folder.
inline constexpr std::string_view kModelsPlaceholder = "../models/";

// `text` with every non-overlapping `from` replaced by `to`, scanned once
// from the left; inserted text is not scanned again. `from` is not empty.
std::string replace_text(std::string_view text, std::string_view from, std::string_view to);

// The resource folder's models folder as the engine reads it: forward
// slashes, one trailing "/", the folder's own bytes (so site.yaml holds
// bytes that are not UTF-8 where the folder's name does).
std::string models_prefix(const std::filesystem::path& resource_dir);

// The name of the engine's site configuration in the data folder.
inline constexpr std::string_view kSiteYaml = "site.yaml";

// Returns the path of site.yaml in the data folder. When nothing (not even
// a link) is there yet, writes it first, through the folder: the template's
// UTF-8 text with every kModelsPlaceholder turned into
// models_prefix(resource_dir). Errors of reading the template and of writing
// the file are returned unchanged; a failed write leaves no file behind, so
// the next start writes it again.
Result<std::filesystem::path> ensure_site_yaml(const std::filesystem::path& resource_dir,
                                               const platform::Folder& data_folder);

}  // namespace halvane::shell
