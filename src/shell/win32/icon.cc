#include "shell/win32/icon.h"

#include <cstring>

namespace quenfold::shell::win32 {
namespace {

// The pixels of `bitmap` as 32-bit top-down BGRA rows.
std::optional<std::vector<std::uint8_t>> read_bits(HBITMAP bitmap, int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(width) * height * 4);
  const unique_screen_dc dc(GetDC(nullptr));
  if (!dc)
    return std::nullopt;
  if (GetDIBits(dc.get(), bitmap, 0, static_cast<UINT>(height), bits.data(), &info,
                DIB_RGB_COLORS) != height) {
    return std::nullopt;
  }
  return bits;
}

}  // namespace

std::optional<image> load_icon_image(HMODULE module, WORD id) {
  int width = GetSystemMetrics(SM_CXICON);
  int height = GetSystemMetrics(SM_CYICON);
  if (width < 1)
    width = 32;
  if (height < 1)
    height = 32;
  if (module == nullptr)
    module = GetModuleHandleW(nullptr);
  const unique_icon icon(static_cast<HICON>(
      LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_ICON, width, height, LR_DEFAULTCOLOR)));
  if (!icon)
    return std::nullopt;
  return icon_image(icon.get());
}

std::optional<image> icon_image(HICON icon) {
  ICONINFO parts{};
  if (icon == nullptr || !GetIconInfo(icon, &parts))
    return std::nullopt;
  const unique_bitmap color(parts.hbmColor);
  const unique_bitmap mask(parts.hbmMask);
  if (!color)
    return std::nullopt;  // monochrome icons are not supported
  BITMAP desc{};
  if (GetObjectW(color.get(), sizeof(desc), &desc) == 0 || desc.bmWidth < 1 || desc.bmHeight < 1)
    return std::nullopt;
  const int w = desc.bmWidth;
  const int h = desc.bmHeight;
  auto bits = read_bits(color.get(), w, h);
  if (!bits)
    return std::nullopt;
  bool any_alpha = false;
  for (std::size_t i = 3; i < bits->size(); i += 4)
    any_alpha = any_alpha || (*bits)[i] != 0;
  if (!any_alpha) {
    // No alpha channel: transparent where the mask bit is set.
    auto mask_bits = mask ? read_bits(mask.get(), w, h) : std::nullopt;
    if (!mask_bits)
      return std::nullopt;
    for (std::size_t i = 0; i < bits->size(); i += 4)
      (*bits)[i + 3] = (*mask_bits)[i] == 0 ? 255 : 0;
  }
  for (std::size_t i = 0; i < bits->size(); i += 4)
    std::swap((*bits)[i], (*bits)[i + 2]);
  return image{std::move(*bits), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

unique_icon make_icon(const image& rgba) {
  if (rgba.width == 0 || rgba.height == 0 ||
      rgba.rgba.size() != static_cast<std::size_t>(rgba.width) * rgba.height * 4) {
    return {};
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = static_cast<LONG>(rgba.width);
  header.bV5Height = -static_cast<LONG>(rgba.height);
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* pixels = nullptr;
  const unique_screen_dc dc(GetDC(nullptr));
  const unique_bitmap color(CreateDIBSection(dc.get(), reinterpret_cast<BITMAPINFO*>(&header),
                                             DIB_RGB_COLORS, &pixels, nullptr, 0));
  if (!color || pixels == nullptr)
    return {};
  auto* out = static_cast<std::uint8_t*>(pixels);
  for (std::size_t i = 0; i < rgba.rgba.size(); i += 4) {
    out[i] = rgba.rgba[i + 2];
    out[i + 1] = rgba.rgba[i + 1];
    out[i + 2] = rgba.rgba[i];
    out[i + 3] = rgba.rgba[i + 3];
  }
  const unique_bitmap mask(
      CreateBitmap(static_cast<int>(rgba.width), static_cast<int>(rgba.height), 1, 1, nullptr));
  if (!mask)
    return {};
  ICONINFO parts{};
  parts.fIcon = TRUE;
  parts.hbmColor = color.get();
  parts.hbmMask = mask.get();
  return unique_icon(CreateIconIndirect(&parts));
}

}  // namespace quenfold::shell::win32
