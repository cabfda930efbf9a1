// mkicon: draws the program's icon and writes it as a .ico file with all its sizes.
//   mkicon <out.ico> [<preview.png>]
//   mkicon --png-set <prefix>
// The optional preview is the 256-pixel image as a PNG file. --png-set writes every size as a PNG
// file of its own, <prefix>-<size>.png (a Linux window's icon list).
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "artwork.hpp"
#include "ico.hpp"
#include "png.hpp"

namespace {

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "mkicon: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool png_set = argc == 3 && std::string(argv[1]) == "--png-set";
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: mkicon <out.ico> [<preview.png>] | mkicon --png-set <prefix>\n");
    return 2;
  }
  try {
    std::vector<mkicon::Image> images;
    images.reserve(mkicon::kIconSizes.size());
    for (int size : mkicon::kIconSizes) images.push_back(mkicon::draw_icon(size));
    if (png_set) {
      for (const mkicon::Image& image : images) {
        const std::string path = std::string(argv[2]) + "-" + std::to_string(image.width) + ".png";
        if (!write_file(path, mkicon::encode_png(image))) return 1;
      }
      return 0;
    }
    if (!write_file(argv[1], mkicon::encode_ico(images))) return 1;
    if (argc == 3 && !write_file(argv[2], mkicon::encode_png(images.front()))) return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mkicon: %s\n", e.what());
    return 1;
  }
  return 0;
}
