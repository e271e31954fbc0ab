/*
 * Assembles the application context from fixed values: the app configuration with its one start-up
 * window, package metadata, the optional window icon, an access authority built from the
 * permission catalogue and the access rules, the boxed asset table and the framework's page
 * scripts. Any built-in value that fails to parse panics through unwrap.
 */
#include "manifest/app_context.h"

#include <source_location>
#include <string>

#include "base/panic.h"
#include "framework/page_scripts.h"
#include "manifest/access_rules.h"
#include "manifest/window_icon.h"
#include "manifest/window_label.h"

namespace halvane::manifest {
namespace {

using framework::AppConfig;
using framework::AppContext;
using framework::WindowConfig;

constexpr std::string_view kProductName = "Halvane";
constexpr std::string_view kExecutableName = "halvane";
constexpr std::string_view kVersion = "0.1.0";
constexpr std::string_view kIdentifier = "com.halvane.desktop";
constexpr std::string_view kAuthors = "Halvane Labs";
constexpr std::string_view kDescription = "Halvane \u2013 AI reports from recorded CCTV footage";
constexpr std::string_view kPackageName = "halvane";

// The main window is created at start-up, loads index.html at 1280 by 860 and cannot be resized
// below 760 by 560.
WindowConfig main_window() {
  WindowConfig w;
  w.label = std::string(kMainWindowLabel);
  w.create_at_startup = true;
  w.url = "index.html";
  w.title = std::string(kProductName);
  w.width = 1280;
  w.height = 860;
  w.min_width = 760;
  w.min_height = 560;
  return w;  // every other setting keeps its default (see WindowConfig)
}

}  // namespace

AppContext build_app_context(framework::AssetTable assets) {
  AppConfig config;
  config.product_name = std::string(kProductName);
  config.executable_name = std::string(kExecutableName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  config.windows.push_back(main_window());
  config.frontend_dir = "../splash";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.ico"};
  config.license_file = "windows/EULA.txt";

  // The asset table is boxed into a provider that the returned context owns.
  std::unique_ptr<framework::AssetProvider> boxed = framework::box_asset_table(assets);

  // The icon is optional; when none is read the context simply carries none.
  std::optional<platform::RgbaImage> icon = read_window_icon();

  // The package version is parsed from the same constant as the config version, so the two always
  // agree.
  framework::PackageInfo package;
  package.name = std::string(kProductName);
  package.version = unwrap(framework::parse_semver(std::string(kVersion)));
  package.authors = kAuthors;
  package.description = kDescription;
  package.package_name = kPackageName;

  // The catalogue must exist before the rules, since build_access_rules reads it; only afterwards
  // are both moved into the authority.
  framework::PermissionCatalogue catalogue = framework::build_permission_catalogue();
  framework::AccessRules rules = build_access_rules(catalogue);
  framework::AccessAuthority authority(std::move(catalogue), std::move(rules),
                                       /*own_commands_ruled=*/false);

  return AppContext{std::move(config), std::move(package),
                    std::move(icon),   std::move(authority),
                    std::move(boxed),  framework::PageScripts{framework::framework_page_scripts()}};
}

}  // namespace halvane::manifest
