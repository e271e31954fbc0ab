// The default window icon, read from the application's icon at the system's
// icon size. Any thread: it reads only the icon it is given (the program
// reads it while it builds the context, on the context thread).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "platform/icon_source.h"
#include "platform/rgba_image.h"

namespace halvane::manifest {

// The icon group compiled into the program (icons/icon.ico).
std::span<const uint8_t> embedded_icon_group();

// Reads `bitmap` as width x height 32-bit pixels (blue, green, red, alpha;
// rows from the top) into a zeroed buffer; an error unless every row arrived.
Result<std::vector<uint8_t>> read_bitmap_pixels(const platform::IconBitmap& bitmap, uint32_t width,
                                                uint32_t height);

// The icon as RGBA at the system icon size (32 in a direction where the
// system gives none). Every failure gives no icon, silently.
std::optional<platform::RgbaImage> read_window_icon(const platform::IconSource& source);
// The same over the program's own icon group.
std::optional<platform::RgbaImage> read_window_icon();

}  // namespace halvane::manifest
