// Build-time tool: decodes the product icon's PNG and writes a C++ source
// holding its RGBA rows, so the program does not decode it at start-up.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "shell/linux/window_icon.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ICON.png OUT.cc\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto icon = quenfold::shell::linux_os::decode_icon_image(png);
  if (!icon) {
    std::fprintf(stderr, "%s: not a complete PNG image\n", argv[1]);
    return 1;
  }
  std::ostringstream out;
  out << "// Generated from " << argv[1] << "; do not edit.\n"
      << "#include \"shell/linux/window_icon.h\"\n\nnamespace quenfold::shell::linux_os {\n"
      << "namespace {\nconstexpr unsigned char kPixels[] = {";
  for (const std::uint8_t b : icon->rgba)
    out << static_cast<unsigned>(b) << ',';
  out << "};\n}  // namespace\n\nembedded_rgba embedded_icon_rgba() {\n"
      << "  return {{reinterpret_cast<const char*>(kPixels), sizeof kPixels}, " << icon->width
      << ", " << icon->height << "};\n}\n\n}  // namespace quenfold::shell::linux_os\n";
  std::ofstream file(argv[2], std::ios::binary);
  file << out.str();
  return file ? 0 : 1;
}
