// Windows icon files: a directory of images, each either a PNG file or a device-independent
// bitmap in the form icon resources use (header with doubled height, colour rows, AND mask).
#pragma once

#include <cstdint>
#include <vector>

#include "image.hpp"

namespace mkicon {

// BITMAPINFOHEADER with height 2 * image.height, 32-bit BGRA rows bottom-up, then the 1-bit AND
// mask (bottom-up, rows padded to 4 bytes) with a set bit where the pixel is fully transparent.
std::vector<std::uint8_t> encode_icon_dib(const Image& image);

// A .ico file with the images in the given order. Images of 256 pixels and more are stored as
// PNG, smaller ones as bitmaps.
std::vector<std::uint8_t> encode_ico(const std::vector<Image>& images);

}  // namespace mkicon
