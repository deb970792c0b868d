#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace oske::scan {

// Largest picture read: the size is taken from the file's header and refused before any pixel memory is taken.
inline constexpr std::uint64_t MAX_PIXELS = 40'000'000;
inline constexpr std::uint32_t MAX_SIDE = 20'000;

// A picture as one byte of luminance per pixel, rows top to bottom without padding. Codes are read from
// luminance alone, and one byte a pixel keeps a 12-megapixel photo at 12 MB.
struct GrayPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

enum class PictureKind { kPng, kJpeg, kOther };

// The kind named by the file's first bytes (its signature); the name or media type a client gives is not trusted.
PictureKind picture_kind(std::string_view bytes);

// Decodes a PNG (libpng) or JPEG (libjpeg-turbo) file into luminance. Transparent pixels are laid on white, as a
// code on a transparent screenshot is shown. Throws ValidationError with a message of scan_messages.h when the
// bytes are not a PNG or JPEG file, when the header names a picture over the limits above, or when the data are
// damaged or end early. Thread-safe: no state is shared between calls.
GrayPicture decode_picture(std::string_view bytes);

}  // namespace oske::scan
