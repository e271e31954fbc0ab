// The default window icon: the algorithm over a system side that tests
// control, and the program's own icon group read by the Linux stand-in.
#include "manifest/window_icon.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/files.h"

namespace halvane::manifest {
namespace {

// A bitmap of fixed BGRA pixels that may deliver fewer rows than asked.
class FakeBitmap : public platform::IconBitmap {
 public:
  // Each bitmap raises the shared live counter here and lowers it in the destructor, so a test can
  // prove that every bitmap it was handed has been destroyed.
  FakeBitmap(uint32_t w, uint32_t h, std::vector<uint8_t> bgra, int* live)
      : w_(w), h_(h), bgra_(std::move(bgra)), live_(live) {
    ++*live_;
  }
  ~FakeBitmap() override { --*live_; }
  // Refuses any width but its own by returning 0 rows, and otherwise copies min(height, own
  // height, rows_limit) rows from the start of bgra_, so bgra_ must hold at least rows * width * 4
  // bytes.
  uint32_t copy_rows(uint32_t width, uint32_t height, uint8_t* pixels) const override {
    if (width != w_) return 0;
    uint32_t rows = std::min({height, h_, rows_limit});
    std::memcpy(pixels, bgra_.data(), size_t{rows} * width * 4);
    return rows;
  }
  // Lowering it makes the bitmap deliver fewer rows than asked, which lets tests play a failed
  // copy.
  uint32_t rows_limit = UINT32_MAX;

 private:
  uint32_t w_, h_;
  std::vector<uint8_t> bgra_;
  int* live_;
};

// A system side whose flags pick each failure, whose counters show what was asked and what is
// still held, and whose default pixels are the 2x1 image used by the first test.
struct FakeSystem : platform::IconSource {
  int width = 2, height = 1;
  bool load_fails = false, parts_fail = false, monochrome = false, no_mask = false;
  uint32_t color_rows = UINT32_MAX, mask_rows = UINT32_MAX;
  std::vector<uint8_t> color = {10, 20, 30, 0, 40, 50, 60, 0};  // BGRA, alpha all 0
  std::vector<uint8_t> mask = {0, 0, 0, 0, 255, 255, 255, 0};   // black, white
  // Counts icons and bitmaps together; 0 after a call means everything made was released.
  mutable int live = 0;  // icons and bitmaps not yet released
  mutable int asked_w = 0, asked_h = 0;

  struct Icon : platform::LoadedIcon {
    const FakeSystem* sys;
    explicit Icon(const FakeSystem* s) : sys(s) { ++sys->live; }
    ~Icon() override { --sys->live; }
    // Builds fresh bitmaps at the size last passed to load_app_icon, each counted in live, and
    // leaves color or mask null to play a monochrome icon or one without a mask.
    Result<platform::IconParts> parts() const override {
      if (sys->parts_fail) return Error::message("GetIconInfo failed");
      uint32_t w = sys->asked_w, h = sys->asked_h;
      platform::IconParts p;
      if (!sys->monochrome) {
        auto c = std::make_unique<FakeBitmap>(w, h, sys->color, &sys->live);
        c->rows_limit = sys->color_rows;
        p.color = std::move(c);
      }
      if (!sys->no_mask) {
        auto m = std::make_unique<FakeBitmap>(w, h, sys->mask, &sys->live);
        m->rows_limit = sys->mask_rows;
        p.mask = std::move(m);
      }
      return p;
    }
  };

  int icon_width() const override { return width; }
  int icon_height() const override { return height; }
  // The size is recorded before the failure check, so tests can read what was asked even when
  // loading fails.
  Result<std::unique_ptr<platform::LoadedIcon>> load_app_icon(int w, int h) const override {
    asked_w = w;
    asked_h = h;
    if (load_fails) return Error::message("no icon resource");
    return std::unique_ptr<platform::LoadedIcon>(std::make_unique<Icon>(this));
  }
};

// Pixel 0 is BGRA 10,20,30,0 with a black mask pixel and becomes RGBA 30,20,10,255; pixel 1 has a
// white mask pixel and becomes 60,50,40,0.
TEST(WindowIcon, AlphaFromTheMaskWhenEveryAlphaIsZero) {
  FakeSystem sys;
  auto icon = read_window_icon(sys);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 2u);
  EXPECT_EQ(icon->height, 1u);
  // Red and blue swapped; black mask pixel -> opaque, white -> transparent.
  EXPECT_EQ(icon->rgba, (std::vector<uint8_t>{30, 20, 10, 255, 60, 50, 40, 0}));
  EXPECT_EQ(sys.live, 0);
}

// Pixel 1 carries alpha 7, so no alpha is zero everywhere and the colour alpha is kept, including
// pixel 0's 0.
TEST(WindowIcon, RealAlphaIsKeptAndTheMaskIgnored) {
  FakeSystem sys;
  sys.color = {10, 20, 30, 0, 40, 50, 60, 7};
  sys.mask_rows = 0;  // would fail if it were read
  auto icon = read_window_icon(sys);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->rgba, (std::vector<uint8_t>{30, 20, 10, 0, 60, 50, 40, 7}));
}

// Each side below 1 falls back to 32 on its own, e.g. -5x48 asks for and yields 32x48, while 16x0
// gives 16x32.
TEST(WindowIcon, SizeFallsBackTo32WhereTheSystemGivesNone) {
  struct Case {
    int w, h;
    uint32_t ew, eh;
  };
  for (Case c :
       {Case{0, 0, 32, 32}, Case{-5, 48, 32, 48}, Case{16, 0, 16, 32}, Case{24, 24, 24, 24}}) {
    FakeSystem sys;
    sys.width = c.w;
    sys.height = c.h;
    // The colour buffer is sized to exactly the expected image so copy_rows stays inside it.
    sys.color.assign(size_t{c.ew} * c.eh * 4, 0);
    // One nonzero alpha keeps the mask from being read; the default 8-byte mask would be too small
    // for these sizes.
    sys.color[3] = 1;
    auto icon = read_window_icon(sys);
    ASSERT_TRUE(icon) << c.w << "x" << c.h;
    EXPECT_EQ(sys.asked_w, int(c.ew));
    EXPECT_EQ(sys.asked_h, int(c.eh));
    EXPECT_EQ(icon->width, c.ew);
    EXPECT_EQ(icon->height, c.eh);
    EXPECT_EQ(icon->rgba.size(), size_t{c.ew} * c.eh * 4);
  }
}

// Each case breaks one step; whatever was created before the failure must still be released.
TEST(WindowIcon, EveryFailureGivesNoIconAndReleasesEverything) {
  std::vector<std::pair<const char*, std::function<void(FakeSystem&)>>> cases = {
      {"missing resource", [](FakeSystem& s) { s.load_fails = true; }},
      {"icon parts unreadable", [](FakeSystem& s) { s.parts_fail = true; }},
      {"monochrome", [](FakeSystem& s) { s.monochrome = true; }},
      {"colour rows short", [](FakeSystem& s) { s.color_rows = 0; }},
      {"mask rows short", [](FakeSystem& s) { s.mask_rows = 0; }},
      {"no mask to take alpha from", [](FakeSystem& s) { s.no_mask = true; }},
  };
  for (auto& [name, setup] : cases) {
    FakeSystem sys;
    setup(sys);
    EXPECT_FALSE(read_window_icon(sys)) << name;
    EXPECT_EQ(sys.live, 0) << name;
  }
}

// A 1x3 bitmap that delivers only 2 rows makes the read fail with the counts in the message; with
// all 3 rows it returns all 12 bytes.
TEST(WindowIcon, ReadBitmapPixelsWantsEveryRow) {
  int live = 0;
  FakeBitmap b(1, 3, std::vector<uint8_t>(12, 9), &live);
  b.rows_limit = 2;
  auto r = read_bitmap_pixels(b, 1, 3);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "copied 2 of 3 scan lines");
  b.rows_limit = 3;
  EXPECT_EQ(read_bitmap_pixels(b, 1, 3).value(), std::vector<uint8_t>(12, 9));
}

TEST(IconGroupSource, PicksScalesAndHandsOverColourAndMask) {
  auto source = platform::make_icon_group_source(embedded_icon_group());
  EXPECT_LE(source->icon_width(), 0);  // no system icon size here
  for (int size : {16, 20, 32, 40, 256, 300}) {
    auto icon = source->load_app_icon(size, size);
    ASSERT_TRUE(icon.ok()) << size << ": " << icon.error().text;
    auto parts = (*icon)->parts();
    ASSERT_TRUE(parts.ok());
    ASSERT_TRUE(parts->color && parts->mask);
    auto color = read_bitmap_pixels(*parts->color, size, size);
    auto mask = read_bitmap_pixels(*parts->mask, size, size);
    ASSERT_TRUE(color.ok() && mask.ok());
    // Corners lie outside the rounded tile: transparent, mask white. The
    // centre is the black lens: opaque, mask black.
    EXPECT_LT((*color)[3], 32) << size;
    for (size_t i = 0; i < color->size(); i += 4) {
      // The mask must be white (255) exactly where the colour alpha is 0 and black everywhere
      // else.
      ASSERT_EQ((*mask)[i], (*color)[i + 3] == 0 ? 255 : 0) << size << " pixel " << i / 4;
    }
    // Pixel (size/2, size/2) as a byte offset; for size 32 that is (16 * 32 + 16) * 4 = 2112.
    size_t centre = (size_t(size / 2) * size + size / 2) * 4;
    EXPECT_EQ((*color)[centre + 3], 255) << size;
    EXPECT_EQ((*mask)[centre], 0) << size;
  }
}

TEST(IconGroupSource, TheProgramsIconAt32MatchesTheStoredImage) {
  auto icon = read_window_icon();
  ASSERT_TRUE(icon);
  ASSERT_EQ(icon->rgba.size(), 32u * 32 * 4);
  // The lens at the centre of the aperture ring is dark and opaque.
  size_t lens = (size_t(15) * 32 + 14) * 4;
  EXPECT_LT(icon->rgba[lens], 60);
  EXPECT_EQ(icon->rgba[lens + 3], 255);
}

TEST(IconGroupSource, DamagedGroupsFail) {
  std::vector<uint8_t> not_ico = {1, 2, 3};
  // Three bytes are too few to be an icon group, so loading fails.
  EXPECT_FALSE(platform::make_icon_group_source(not_ico)->load_app_icon(32, 32).ok());
  std::string ico_file = test::read_bytes(test::source_path("icons/icon.ico"));
  std::vector<uint8_t> ico(ico_file.begin(), ico_file.end());
  ico.resize(ico.size() / 2);  // the large images lie past the end now
  EXPECT_FALSE(platform::make_icon_group_source(ico)->load_app_icon(256, 256).ok());
  FakeSystem unused;
  (void)unused;
}

}  // namespace
}  // namespace halvane::manifest
