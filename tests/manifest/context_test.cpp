// The application context's built-in values and its version parser.
#include <gtest/gtest.h>

#include "framework/page_scripts.h"
#include "manifest/app_context.h"

namespace halvane::manifest {
namespace {

TEST(AppContext, BuiltInValues) {
  framework::AppContext ctx = build_app_context(embedded_asset_table());
  const framework::AppConfig& c = ctx.config;
  EXPECT_EQ(c.product_name, "Halvane");
  EXPECT_EQ(c.executable_name, "halvane");
  EXPECT_EQ(c.version, "0.1.0");
  EXPECT_EQ(c.identifier, "com.halvane.desktop");
  EXPECT_FALSE(c.security.csp);
  EXPECT_FALSE(c.security.isolation);
  EXPECT_TRUE(c.global_api);
  EXPECT_EQ(c.frontend_dir, "../splash");
  EXPECT_FALSE(c.development_url);
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.ico"}));
  EXPECT_EQ(c.license_file, "windows/EULA.txt");
  EXPECT_TRUE(c.plugin_settings.empty());

  ASSERT_EQ(c.windows.size(), 1u);
  const framework::WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Halvane");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 860);
  EXPECT_EQ(w.min_width, 760);
  EXPECT_EQ(w.min_height, 560);
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
  EXPECT_TRUE(w.create_at_startup && w.visible && w.focus && w.resizable && w.decorations &&
              w.drag_drop_enabled);
  EXPECT_FALSE(w.center || w.fullscreen || w.maximized || w.transparent || w.always_on_top ||
               w.skip_taskbar || w.incognito || w.devtools);

  EXPECT_EQ(ctx.package.name, "Halvane");
  EXPECT_EQ(ctx.package.version, (framework::SemVer{0, 1, 0, {}, {}}));
  EXPECT_EQ(ctx.package.package_name, "halvane");
  EXPECT_EQ(ctx.package.description, "Halvane \u2013 AI reports from recorded CCTV footage");

  ASSERT_TRUE(ctx.page_scripts);
  auto scripts = framework::framework_page_scripts();
  ASSERT_EQ(ctx.page_scripts->scripts.size(), 4u);
  // The static texts themselves, not copies, in order.
  EXPECT_EQ(ctx.page_scripts->scripts.data(), scripts.data());
  EXPECT_EQ(ctx.page_scripts->scripts[0].data(), framework::kApiScript.data());
  EXPECT_EQ(ctx.page_scripts->scripts[1].data(), framework::kAutostartScript.data());
  EXPECT_EQ(ctx.page_scripts->scripts[2].data(), framework::kDialogScript.data());
  EXPECT_EQ(ctx.page_scripts->scripts[3].data(), framework::kNotificationScript.data());

  EXPECT_FALSE(ctx.access_authority.own_commands_ruled());
  EXPECT_EQ(ctx.access_authority.rules().allowed_operations.size(), 93u);
  EXPECT_EQ(ctx.access_authority.catalogue().size(), 13u);

  ASSERT_TRUE(ctx.asset_table);
  EXPECT_TRUE(ctx.asset_table->lookup_asset("/index.html"));

  ASSERT_TRUE(ctx.window_icon);
  EXPECT_EQ(ctx.window_icon->width, 32u);
  EXPECT_EQ(ctx.window_icon->height, 32u);
  EXPECT_EQ(ctx.window_icon->rgba.size(), 32u * 32u * 4u);
}

TEST(SemVer, ParsesAndRefuses) {
  auto v = framework::parse_semver("1.22.333-rc.1-x+build.7");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, (framework::SemVer{1, 22, 333, {"rc", "1-x"}, {"build", "7"}}));
  EXPECT_EQ(framework::parse_semver("0.1.0+007").value().build, std::vector<std::string>{"007"});
  struct Bad {
    const char* text;
    const char* error;
  };
  const Bad bad[] = {
      {"", "empty string, expected a semver version"},
      {"0.1", "unexpected end of input while parsing patch version number"},
      {"0.1.0.0", "unexpected character '.' after patch version number"},
      {"01.1.0", "invalid leading zero in major version number"},
      {"0.x.0", "unexpected character 'x' while parsing minor version number"},
      {"0.1.0-", "empty identifier segment in pre-release"},
      {"0.1.0-01", "invalid leading zero in pre-release identifier"},
      {"0.1.0+a..b", "empty identifier segment in build metadata"},
      {"0.1.0 ", "unexpected character ' ' after patch version number"},
      {"99999999999999999999.0.0", "value of major version number exceeds u64"},
  };
  for (const Bad& b : bad) {
    auto r = framework::parse_semver(b.text);
    ASSERT_FALSE(r.ok()) << b.text;
    EXPECT_EQ(r.error().text, b.error) << b.text;
  }
}

}  // namespace
}  // namespace halvane::manifest
