/*
 * Packs square images into the bytes of one Windows icon file. Each image is first encoded on its
 * own, as PNG at 256 pixels and as a bitmap with a transparency mask below that. The header, one
 * directory entry per image and then the bodies follow, all in input order. The bodies are built
 * first because each entry records its body's size and offset.
 */
#include "ico.hpp"

#include <stdexcept>

#include "png.hpp"

namespace mkicon {

namespace {

void put_le16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put_le16(out, v & 0xFFFF);
  put_le16(out, v >> 16);
}

constexpr int kPngFromSize = 256;

}  // namespace

std::vector<std::uint8_t> encode_icon_dib(const Image& image) {
  const auto w = static_cast<std::uint32_t>(image.width);
  const auto h = static_cast<std::uint32_t>(image.height);
  // One bit per pixel, each row padded to a multiple of 4 bytes: width 48 needs 6 bytes and gets
  // 79 / 32 * 4 = 8.
  const std::uint32_t mask_stride = (w + 31) / 32 * 4;
  const std::uint32_t colour_bytes = w * h * 4;
  const std::uint32_t mask_bytes = mask_stride * h;

  std::vector<std::uint8_t> out;
  out.reserve(40 + colour_bytes + mask_bytes);
  put_le32(out, 40);      // biSize
  put_le32(out, w);       // biWidth
  put_le32(out, 2 * h);   // biHeight: colour image and mask together
  put_le16(out, 1);       // biPlanes
  put_le16(out, 32);      // biBitCount
  put_le32(out, 0);       // biCompression: BI_RGB
  put_le32(out, colour_bytes + mask_bytes);  // biSizeImage
  put_le32(out, 0);       // biXPelsPerMeter
  put_le32(out, 0);       // biYPelsPerMeter
  put_le32(out, 0);       // biClrUsed
  put_le32(out, 0);       // biClrImportant

  // A positive biHeight means rows are stored bottom up; bytes 0 and 2 swap because the format
  // puts blue first.
  for (int y = image.height - 1; y >= 0; --y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.pixel(x, y);
      out.push_back(p[2]);
      out.push_back(p[1]);
      out.push_back(p[0]);
      out.push_back(p[3]);
    }
  }
  for (int y = image.height - 1; y >= 0; --y) {
    // The leftmost pixel takes the high bit, so x = 10 sets 0x20 in row[1]. Partly transparent
    // pixels keep a 0 bit and rely on their alpha byte.
    std::vector<std::uint8_t> row(mask_stride, 0);
    for (int x = 0; x < image.width; ++x)
      if (image.pixel(x, y)[3] == 0) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

std::vector<std::uint8_t> encode_ico(const std::vector<Image>& images) {
  std::vector<std::vector<std::uint8_t>> bodies;
  for (const Image& image : images) {
    if (image.width != image.height || image.width < 1 || image.width > 256)
      throw std::invalid_argument("icon images must be square, 1 to 256 pixels");
    bodies.push_back(image.width >= kPngFromSize ? encode_png(image) : encode_icon_dib(image));
  }

  std::vector<std::uint8_t> out;
  put_le16(out, 0);  // reserved
  put_le16(out, 1);  // type: icon
  put_le16(out, static_cast<std::uint32_t>(images.size()));
  // The first body follows the 6-byte header and the 16-byte entries: with six images, at 6 + 96 =
  // 102.
  auto offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const int size = images[i].width;
    out.push_back(static_cast<std::uint8_t>(size == 256 ? 0 : size));  // 0 stands for 256
    out.push_back(static_cast<std::uint8_t>(size == 256 ? 0 : size));
    out.push_back(0);  // no palette
    out.push_back(0);  // reserved
    put_le16(out, 1);  // planes
    put_le16(out, 32); // bits per pixel
    put_le32(out, static_cast<std::uint32_t>(bodies[i].size()));
    put_le32(out, offset);
    offset += static_cast<std::uint32_t>(bodies[i].size());
  }
  for (const auto& body : bodies) out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace mkicon
