// The system's side of the default window icon: its icon size, the
// application's icon from the icon group built into the program, and the
// icon's colour and mask bitmaps.
//
// On Windows this is the icon resource and the GDI bitmap calls. On Linux
// there are no icon resources, so make_icon_group_source() plays the part:
// the icon group (an .ico file of PNG images compiled into the program) is
// read, the image that fits the requested size best is scaled to it, and
// handed over as a colour bitmap (blue, green, red, alpha) and a mask bitmap
// (black where the icon is opaque, white where it is transparent).
//
// Ownership: every object here owns its system resources and releases them
// when destroyed. Threads: one thread at a time per object.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/result.h"

namespace halvane::platform {

class IconBitmap {
 public:
  virtual ~IconBitmap() = default;
  // Copies up to `height` rows of `width` 32-bit pixels (rows from the top,
  // bytes blue, green, red, alpha) into `pixels`, which holds
  // width * height * 4 bytes. Returns the number of rows copied; 0 on failure.
  virtual uint32_t copy_rows(uint32_t width, uint32_t height, uint8_t* pixels) const = 0;
};

struct IconParts {
  std::unique_ptr<IconBitmap> color;  // null for a monochrome icon
  std::unique_ptr<IconBitmap> mask;   // may be null
};

class LoadedIcon {
 public:
  virtual ~LoadedIcon() = default;
  virtual Result<IconParts> parts() const = 0;
};

class IconSource {
 public:
  virtual ~IconSource() = default;
  // The system's icon width and height; 0 or less when it gives none.
  virtual int icon_width() const = 0;
  virtual int icon_height() const = 0;
  // The application's icon at exactly width x height.
  virtual Result<std::unique_ptr<LoadedIcon>> load_app_icon(int width, int height) const = 0;
};

// The Linux stand-in over an icon group in .ico form; `ico` must outlive the
// source. The system gives no icon size here.
std::unique_ptr<IconSource> make_icon_group_source(std::span<const uint8_t> ico);

}  // namespace halvane::platform
