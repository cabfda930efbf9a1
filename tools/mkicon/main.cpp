// mkicon: draws the program's icon and writes it as a .ico file with all its sizes.
//   mkicon <out.ico> [<preview.png>]
// The optional preview is the 256-pixel image as a PNG file.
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
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: mkicon <out.ico> [<preview.png>]\n");
    return 2;
  }
  try {
    std::vector<mkicon::Image> images;
    images.reserve(mkicon::kIconSizes.size());
    for (int size : mkicon::kIconSizes) images.push_back(mkicon::draw_icon(size));
    if (!write_file(argv[1], mkicon::encode_ico(images))) return 1;
    if (argc == 3 && !write_file(argv[2], mkicon::encode_png(images.front()))) return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mkicon: %s\n", e.what());
    return 1;
  }
  return 0;
}
