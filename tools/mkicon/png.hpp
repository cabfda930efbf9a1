// PNG writer without a compression library: the image data goes into deflate "stored" blocks,
// which every PNG reader accepts. The file is larger than a compressed one, which does not matter
// for an icon embedded in an executable.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "image.hpp"

namespace mkicon {

// CRC-32 as PNG uses it (reflected polynomial 0xEDB88320). Pass the previous result to continue
// over more data.
std::uint32_t crc32(std::span<const std::uint8_t> data, std::uint32_t previous = 0);

// Adler-32 as zlib uses it.
std::uint32_t adler32(std::span<const std::uint8_t> data);

// A complete zlib stream (header, stored deflate blocks, Adler-32) holding `data` uncompressed.
std::vector<std::uint8_t> zlib_stored(std::span<const std::uint8_t> data);

// An 8-bit RGBA, non-interlaced PNG file.
std::vector<std::uint8_t> encode_png(const Image& image);

}  // namespace mkicon
