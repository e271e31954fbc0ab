#include "shell/site_config.h"

#include "platform/files.h"
#include "supervisor/slash_path.h"

namespace halvane::shell {

std::string replace_text(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  for (;;) {
    size_t at = text.find(from);
    if (at == std::string_view::npos) break;
    out.append(text.substr(0, at));
    out.append(to);
    text.remove_prefix(at + from.size());
  }
  out.append(text);
  return out;
}

std::string models_prefix(const std::filesystem::path& resource_dir) {
  return supervisor::slash_path(platform::join_path(resource_dir, "models")) + "/";
}

Result<std::filesystem::path> ensure_site_yaml(const std::filesystem::path& resource_dir,
                                               const platform::Folder& data_folder) {
  std::filesystem::path site_path = platform::join_path(data_folder.path(), kSiteYaml);
  // Once anything is there, the file is the user's: never read or replaced.
  if (data_folder.contains(kSiteYaml)) return site_path;

  auto text = platform::read_to_string(platform::join_path(resource_dir, kSiteTemplate));
  if (!text) return text.error();
  std::string site = replace_text(*text, kModelsPlaceholder, models_prefix(resource_dir));
  // Whole or not at all: a partial file would count as the user's own at
  // every later start.
  if (auto written = data_folder.write_whole_file(kSiteYaml, site); !written) {
    return written.error();
  }
  return site_path;
}

}  // namespace halvane::shell
