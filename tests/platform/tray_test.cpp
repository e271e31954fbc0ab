// The tray item's pixmap form of the window icon.
#include "platform/tray.h"

#include <gtest/gtest.h>

namespace halvane::platform {
namespace {

TEST(TrayPixmap, StraightRgbaBecomesArgbInNetworkOrder) {
  RgbaImage image{2, 1, {0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xFF}};
  EXPECT_EQ(rgba_to_argb32_network(image),
            (std::vector<uint8_t>{0x44, 0x11, 0x22, 0x33, 0xFF, 0xAA, 0xBB, 0xCC}));
  // Sizes that do not match the bytes give no pixmap at all.
  EXPECT_TRUE(rgba_to_argb32_network({2, 2, std::vector<uint8_t>(8)}).empty());
  EXPECT_TRUE(rgba_to_argb32_network({0, 0, {}}).empty());
}

}  // namespace
}  // namespace halvane::platform
