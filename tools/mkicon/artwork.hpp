// The program's icon: three coloured threads running into a small display that shows a count
// and a progress bar. Every size is drawn from the same shapes, with its own pixel fitting and
// level of detail so that the small sizes stay clean.
#pragma once

#include <array>

#include "image.hpp"

namespace mkicon {

// The sizes the icon file carries, largest first.
inline constexpr std::array<int, 6> kIconSizes{256, 128, 64, 48, 32, 16};

// Draws the icon at size x size pixels.
Image draw_icon(int size);

}  // namespace mkicon
