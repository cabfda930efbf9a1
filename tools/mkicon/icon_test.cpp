// Tests of the icon writer. The files are read back with a small independent reader (its own
// bit-by-bit CRC and byte-by-byte Adler-32), so a fault in the writer's checksums or layout does
// not cancel out against itself.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "artwork.hpp"
#include "ico.hpp"
#include "png.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using mkicon::Image;

// Returns a view, not a copy, so the characters must outlive the span. The callers pass string
// literals, whose storage lasts for the whole run.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Does no bounds check of its own, and neither do le32 and be32, so callers compare sizes first.
// The low byte comes first: 0x34 0x12 reads as 0x1234.
std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) { return b[at] | b[at + 1] << 8; }
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  // The top byte is widened to unsigned before its shift, because a value of 0x80 or more promoted
  // to int would be shifted into the sign bit.
  return std::uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// Bitwise CRC-32 without a table. The register starts as all ones and is inverted at the end, so
// empty input gives 0.
std::uint32_t reference_crc(std::span<const std::uint8_t> data) {
  std::uint32_t c = 0xFFFFFFFF;
  for (std::uint8_t byte : data) {
    c ^= byte;
    // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in just for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// Reduces both sums after each byte, so neither can overflow however long the input is. For "a"
// (97) both sums become 98, giving 0x00620062.
std::uint32_t reference_adler(std::span<const std::uint8_t> data) {
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

// Unpacks a zlib stream that may only contain stored blocks; counts the blocks.
Bytes inflate_stored(std::span<const std::uint8_t> z, int* blocks = nullptr) {
  Bytes out;
  // The shortest valid stream is a 2-byte zlib header, one empty block's 5-byte header and the
  // 4-byte Adler-32. EXPECT doesn't stop the function, so the next line returns before anything is
  // read out of range.
  EXPECT_GE(z.size(), 2u + 5u + 4u);
  if (z.size() < 11) return out;
  EXPECT_EQ(z[0] & 0x0F, 8) << "compression method must be deflate";
  // The two header bytes, read as a big-endian number, must be a multiple of 31: 0x78 0x01 is
  // 30721 = 31 * 991.
  EXPECT_EQ((z[0] * 256 + z[1]) % 31, 0) << "zlib header check bits";
  EXPECT_EQ(z[1] & 0x20, 0) << "no preset dictionary";
  std::size_t at = 2;
  int count = 0;
  for (bool last = false; !last;) {
    if (at + 5 > z.size()) {
      ADD_FAILURE() << "stream ends inside a block header";
      return out;
    }
    // Bit 0 marks the last block and bits 1-2 give the type, 0 for stored. A stored block's
    // lengths start at the next byte boundary, so the header fills this whole byte plus LEN and
    // NLEN.
    last = z[at] & 1;
    EXPECT_EQ((z[at] >> 1) & 3, 0) << "block " << count << " is not stored";
    const std::uint32_t len = le16(z, at + 1);
    const std::uint32_t nlen = le16(z, at + 3);
    // NLEN is the one's complement of LEN, so a full block of 0xFFFF bytes carries 0x0000.
    EXPECT_EQ(len ^ 0xFFFF, nlen) << "LEN/NLEN of block " << count;
    at += 5;
    if (at + len > z.size()) {
      ADD_FAILURE() << "block " << count << " runs past the stream";
      return out;
    }
    out.insert(out.end(), z.begin() + static_cast<std::ptrdiff_t>(at), z.begin() + static_cast<std::ptrdiff_t>(at + len));
    at += len;
    ++count;
  }
  // Equality catches trailing bytes as well as a missing checksum. The checksum itself is read
  // only if its four bytes are there.
  EXPECT_EQ(z.size(), at + 4) << "Adler-32 must follow the last block and end the stream";
  if (z.size() >= at + 4) {
    EXPECT_EQ(be32(z, at), reference_adler(out));
  }
  // Set only when the last block was reached. The early returns leave the caller's variable as it
  // was.
  if (blocks) *blocks = count;
  return out;
}

struct Png {
  std::uint32_t width = 0, height = 0;
  int depth = 0, colour_type = 0, compression = 0, filter = 0, interlace = 0;
  std::vector<std::string> chunk_types;
  Image image;
};

// Walks the chunks, gathers the image data and unpacks it into an Image. A structural fault
// records a failure and returns what was read so far, so the image may still be empty. The loop
// doesn't stop at IEND: whatever follows is parsed as a chunk too and shows up in chunk_types.
Png read_png(std::span<const std::uint8_t> file) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Png png;
  if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) {
    ADD_FAILURE() << "no PNG signature";
    return png;
  }
  Bytes idat;
  for (std::size_t at = 8; at < file.size();) {
    // A chunk has 12 bytes besides its data: length, type and CRC, 4 each. They must be present
    // before the length can be read.
    if (at + 12 > file.size()) {
      ADD_FAILURE() << "truncated chunk";
      return png;
    }
    const std::uint32_t len = be32(file, at);
    if (at + 12 + len > file.size()) {
      ADD_FAILURE() << "chunk runs past the file";
      return png;
    }
    const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
    const auto body = file.subspan(at + 8, len);
    // The CRC covers the type and the data but not the length field, hence the start at at + 4 and
    // the size len + 4.
    EXPECT_EQ(be32(file, at + 8 + len), reference_crc(file.subspan(at + 4, len + 4))) << "CRC of " << type;
    png.chunk_types.push_back(type);
    if (type == "IHDR" && len == 13) {
      png.width = be32(body, 0);
      png.height = be32(body, 4);
      png.depth = body[8];
      png.colour_type = body[9];
      png.compression = body[10];
      png.filter = body[11];
      png.interlace = body[12];
    }
    // The zlib stream may be split over several IDAT chunks at any byte, so they are joined before
    // unpacking.
    if (type == "IDAT") idat.insert(idat.end(), body.begin(), body.end());
    at += 12 + len;
  }
  const Bytes raw = inflate_stored(idat);
  // Each row is 4 bytes per pixel after one filter-type byte. The size check that follows also
  // keeps the row copies below inside raw.
  const std::size_t row = std::size_t(png.width) * 4 + 1;
  if (raw.size() != row * png.height) {
    ADD_FAILURE() << "image data has " << raw.size() << " bytes, expected " << row * png.height;
    return png;
  }
  png.image = Image(int(png.width), int(png.height));
  for (std::uint32_t y = 0; y < png.height; ++y) {
    // No filter is undone here, so the copied bytes are the pixels only for filter type 0.
    EXPECT_EQ(raw[y * row], 0) << "filter type of row " << y;
    std::memcpy(png.image.pixel(0, int(y)), &raw[y * row + 1], row - 1);
  }
  return png;
}

// Repeatable pseudo-random bytes: the same size and seed give the same image, so a failure can be
// reproduced.
Image noise_image(int size, std::uint32_t seed) {
  Image image(size, size);
  for (std::size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = std::uint8_t((i * 2654435761u + seed) >> 13);
  return image;
}

// The empty string pins the starting values, which differ: 0 for the CRC and 1 for Adler-32.
TEST(Checksums, KnownValues) {
  struct Case {
    std::string_view input;
    std::uint32_t crc, adler;
  };
  const Case cases[] = {
      {"", 0x00000000, 0x00000001},
      {"a", 0xE8B7BE43, 0x00620062},
      {"abc", 0x352441C2, 0x024D0127},
      {"123456789", 0xCBF43926, 0x091E01DE},
      {"Wikipedia", 0xADAAC02E, 0x11E60398},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339, 0x5BDC0FDA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    EXPECT_EQ(mkicon::crc32(as_bytes(c.input)), c.crc);
    EXPECT_EQ(mkicon::adler32(as_bytes(c.input)), c.adler);
  }
}

TEST(Checksums, LongInputsAgreeWithReference) {
  // Long runs of 0xFF are where a late modulo in Adler-32 overflows.
  const Bytes ones(100000, 0xFF);
  // The low half can be checked by hand: 1 + 100000 * 255 = 25500001, which leaves 12332 = 0x302C
  // modulo 65521.
  EXPECT_EQ(mkicon::adler32(ones), 0x149A302Cu);
  const Image noise = noise_image(181, 7);
  EXPECT_EQ(mkicon::adler32(noise.rgba), reference_adler(noise.rgba));
  EXPECT_EQ(mkicon::crc32(noise.rgba), reference_crc(noise.rgba));
}

TEST(Checksums, CrcContinuesOverPieces) {
  const auto text = as_bytes("123456789");
  // The second argument is the finished CRC of the preceding bytes, so "1234" followed by "56789"
  // must give the same value as the whole string at once.
  EXPECT_EQ(mkicon::crc32(text.subspan(4), mkicon::crc32(text.first(4))), 0xCBF43926u);
}

TEST(ZlibStored, RoundTripsAcrossBlockBoundaries) {
  struct Case {
    std::size_t size;
    int blocks;
  };
  // LEN has 16 bits, so a block holds at most 65535 bytes. Empty data still needs one final block,
  // exact multiples must not add an empty one, and 200000 = 3 * 65535 + 3395 takes four.
  const Case cases[] = {{0, 1}, {1, 1}, {65535, 1}, {65536, 2}, {std::size_t{65535} * 3, 3}, {200000, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Bytes data(c.size);
    // i * 31 alone repeats every 256 bytes. The second term shifts the pattern every 512, so that
    // misplaced data is more likely to show.
    for (std::size_t i = 0; i < c.size; ++i) data[i] = std::uint8_t(i * 31 + (i >> 9));
    int blocks = 0;
    EXPECT_EQ(inflate_stored(mkicon::zlib_stored(data), &blocks), data);
    EXPECT_EQ(blocks, c.blocks);
  }
}

TEST(Png, SmallImageReadsBack) {
  Image image(3, 2);
  // The 24 bytes run from 1 to 231 without a repeat, so swapped channels, pixels or rows can't go
  // unnoticed.
  for (std::size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = std::uint8_t(10 * i + 1);
  const Png png = read_png(mkicon::encode_png(image));
  EXPECT_EQ(png.chunk_types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ(png.width, 3u);
  EXPECT_EQ(png.height, 2u);
  EXPECT_EQ(png.depth, 8);
  EXPECT_EQ(png.colour_type, 6);
  EXPECT_EQ(png.compression, 0);
  EXPECT_EQ(png.filter, 0);
  EXPECT_EQ(png.interlace, 0);
  EXPECT_EQ(png.image.rgba, image.rgba);
}

// The real icon, drawn and encoded once for all the tests below.
class IconFile : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    images_ = new std::vector<Image>;
    // Image i becomes directory entry i, which the tests below rely on when they compare the two;
    // index 0 is the 256-pixel image.
    for (int size : mkicon::kIconSizes) images_->push_back(mkicon::draw_icon(size));
    file_ = new Bytes(mkicon::encode_ico(*images_));
  }
  static void TearDownTestSuite() {
    delete file_;
    delete images_;
    file_ = nullptr;
    images_ = nullptr;
  }

  struct Entry {
    int width, height, colours, reserved, planes, bpp;
    std::uint32_t bytes, offset;
  };

  // Returns an empty list if the file is too short for its header or for the entries it announces,
  // so callers assert the count before they index.
  static std::vector<Entry> directory() {
    const Bytes& f = *file_;
    std::vector<Entry> entries;
    if (f.size() < 6) return entries;
    EXPECT_EQ(le16(f, 0), 0u);
    EXPECT_EQ(le16(f, 2), 1u) << "resource type must be icon";
    const std::uint32_t count = le16(f, 4);
    if (f.size() < 6 + 16 * count) return entries;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t at = 6 + 16 * i;
      // Width and height stay as the raw bytes. The int casts are needed because braces don't
      // allow narrowing from the unsigned result of le16.
      entries.push_back({f[at], f[at + 1], f[at + 2], f[at + 3], int(le16(f, at + 4)), int(le16(f, at + 6)),
                         le32(f, at + 8), le32(f, at + 12)});
    }
    return entries;
  }

  // The entry must lie inside the file, since subspan doesn't check it; the tests assert offset +
  // bytes first.
  static std::span<const std::uint8_t> body(const Entry& e) {
    return std::span<const std::uint8_t>(*file_).subspan(e.offset, e.bytes);
  }

  static inline std::vector<Image>* images_ = nullptr;
  static inline Bytes* file_ = nullptr;
};

TEST_F(IconFile, DirectoryListsSixSizesLargestFirstAndTilesTheFile) {
  const std::vector<Entry> entries = directory();
  ASSERT_EQ(entries.size(), 6u);
  const int sizes[] = {256, 128, 64, 48, 32, 16};
  // The first image starts right after the 6-byte header and six 16-byte entries, at 102. Each
  // later offset is the previous one plus its size, and the last end must be the file size.
  std::uint32_t expected_offset = 6 + 16 * 6;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    SCOPED_TRACE(sizes[i]);
    EXPECT_EQ(e.width, sizes[i] % 256) << "256 is written as 0";
    EXPECT_EQ(e.height, sizes[i] % 256);
    EXPECT_EQ(e.colours, 0);
    EXPECT_EQ(e.reserved, 0);
    EXPECT_EQ(e.planes, 1);
    EXPECT_EQ(e.bpp, 32);
    EXPECT_EQ(e.offset, expected_offset) << "images follow each other without gaps or overlap";
    expected_offset = e.offset + e.bytes;
  }
  EXPECT_EQ(expected_offset, file_->size());
}

TEST_F(IconFile, LargestImageIsAPngOfTheDrawing) {
  const std::vector<Entry> entries = directory();
  ASSERT_FALSE(entries.empty());
  ASSERT_LE(std::size_t(entries[0].offset) + entries[0].bytes, file_->size());
  const Png png = read_png(body(entries[0]));
  EXPECT_EQ(png.width, 256u);
  EXPECT_EQ(png.height, 256u);
  EXPECT_EQ(png.colour_type, 6);
  EXPECT_EQ(png.image.rgba, (*images_)[0].rgba);
}

TEST_F(IconFile, SmallerImagesAreIconBitmapsOfTheDrawing) {
  const std::vector<Entry> entries = directory();
  ASSERT_EQ(entries.size(), images_->size());
  // Starts at 1 because entry 0 is the PNG.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    const Image& image = (*images_)[i];
    const int n = image.width;
    SCOPED_TRACE(n);
    ASSERT_LE(std::size_t(entries[i].offset) + entries[i].bytes, file_->size());
    const auto dib = body(entries[i]);
    // Mask rows are rounded up to whole 32-bit words: 48 pixels need 6 bytes but take 8, and 16
    // pixels take 4.
    const std::size_t mask_stride = (std::size_t(n) + 31) / 32 * 4;
    const std::size_t colour_bytes = std::size_t(n) * n * 4;
    ASSERT_EQ(dib.size(), 40 + colour_bytes + mask_stride * n);
    EXPECT_EQ(le32(dib, 0), 40u) << "BITMAPINFOHEADER";
    EXPECT_EQ(le32(dib, 4), std::uint32_t(n));
    EXPECT_EQ(le32(dib, 8), std::uint32_t(2 * n)) << "height counts colour image and mask";
    EXPECT_EQ(le16(dib, 12), 1u);
    EXPECT_EQ(le16(dib, 14), 32u);
    EXPECT_EQ(le32(dib, 16), 0u) << "BI_RGB";
    EXPECT_EQ(le32(dib, 20), colour_bytes + mask_stride * n);

    // Mismatches are counted and checked once per size, so one layout fault doesn't print a
    // failure for each pixel.
    int colour_mismatches = 0, mask_mismatches = 0, coloured_holes = 0;
    for (int y = 0; y < n; ++y) {
      const std::size_t row = n - 1 - y;  // bottom-up
      for (int x = 0; x < n; ++x) {
        const std::uint8_t* want = image.pixel(x, y);
        const std::uint8_t* got = &dib[40 + (row * n + x) * 4];
        if (got[0] != want[2] || got[1] != want[1] || got[2] != want[0] || got[3] != want[3]) ++colour_mismatches;
        // The leftmost pixel is the highest bit of its byte: x = 9 is bit 6 of byte 1.
        const bool masked = (dib[40 + colour_bytes + row * mask_stride + x / 8] >> (7 - x % 8)) & 1;
        if (masked != (want[3] == 0)) ++mask_mismatches;
        if (want[3] == 0 && (got[0] | got[1] | got[2])) ++coloured_holes;
      }
    }
    EXPECT_EQ(colour_mismatches, 0) << "BGRA rows, bottom-up";
    EXPECT_EQ(mask_mismatches, 0) << "AND mask set exactly where the pixel is fully transparent";
    EXPECT_EQ(coloured_holes, 0) << "transparent pixels are black, so the mask draws them as nothing";
  }
}

TEST_F(IconFile, EverySizeDrawsAPictureInsideClearCorners) {
  for (const Image& image : *images_) {
    const int n = image.width;
    SCOPED_TRACE(n);
    ASSERT_EQ(image.height, n);
    // The case has rounded corners and the threads start inside the left edge.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{n - 1, 0}, std::pair{0, n - 1}, std::pair{n - 1, n - 1}})
      EXPECT_EQ(image.pixel(x, y)[3], 0) << "corner " << x << "," << y;
    // Only full alpha counts, so soft edges and shadows are left out. The wide bounds, at 16
    // pixels more than 51 and fewer than 204 of 256, catch a blank or a completely filled picture
    // without fixing the artwork.
    int opaque = 0;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) opaque += image.pixel(x, y)[3] == 255;
    EXPECT_GT(opaque, n * n / 5);
    EXPECT_LT(opaque, n * n * 4 / 5);
  }
}

TEST(IcoWriter, RejectsImagesItCannotStore) {
  EXPECT_THROW(mkicon::encode_ico({Image(16, 8)}), std::invalid_argument);
  // An entry has one byte each for width and height, with 0 meaning 256, so 512 can't be
  // expressed.
  EXPECT_THROW(mkicon::encode_ico({Image(512, 512)}), std::invalid_argument);
}

}  // namespace
