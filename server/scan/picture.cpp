#include "server/scan/picture.h"

// libjpeg's headers need stdio's FILE and size_t declared first.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include <jpeglib.h>
#include <png.h>

#include "common_core/core/errors.h"
#include "server/scan/scan_messages.h"

namespace oske::scan {
namespace {

[[noreturn]] void refuse(std::string_view message) { throw ValidationError(std::string(message)); }

void check_size(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) refuse(IMAGE_DAMAGED);
  if (width > MAX_SIDE || height > MAX_SIDE || width * height > MAX_PIXELS) refuse(IMAGE_TOO_LARGE);
}

std::uint32_t big_endian32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

GrayPicture decode_png(std::string_view bytes) {
  // The size is read from the header chunk, which must come first, before libpng is asked: libpng itself refuses
  // sizes over a million pixels a side as damage, and such a picture is one too large.
  if (bytes.size() >= 24 && bytes.substr(12, 4) == "IHDR") check_size(big_endian32(bytes, 16), big_endian32(bytes, 20));
  // The simplified reader keeps libpng's longjmp inside libpng and reports a failure as a return value.
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  struct Release {
    png_image* image;
    ~Release() { png_image_free(image); }
  } release{&image};
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) refuse(IMAGE_DAMAGED);
  check_size(image.width, image.height);
  image.format = PNG_FORMAT_GRAY;
  GrayPicture picture;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
  const png_color white{255, 255, 255};
  if (png_image_finish_read(&image, &white, picture.pixels.data(), static_cast<png_int_32>(image.width), nullptr) ==
      0) {
    refuse(IMAGE_DAMAGED);
  }
  return picture;
}

// libjpeg reports errors by calling error_exit, which must not return; it jumps back to the setjmp of the step that
// was running. Every step with a setjmp holds only trivially destructible locals, so the jump skips no destructor.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void jpeg_failed(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }

// libjpeg only warns about data that end early or are corrupt, and fills the rest of the picture with grey; for a
// code reader that is a damaged picture, so a warning fails as an error does. Trace messages are ignored.
void jpeg_message(j_common_ptr info, int level) {
  if (level < 0) jpeg_failed(info);
}

bool jpeg_read_header_step(jpeg_decompress_struct* info, JpegErrors* errors, std::string_view bytes) {
  if (setjmp(errors->jump) != 0) return false;
  jpeg_create_decompress(info);
  // A progressive file keeps all its coefficients in memory; the cap refuses files whose working memory would go
  // far beyond what a picture within the size limits needs.
  info->mem->max_memory_to_use = 400L * 1024 * 1024;
  jpeg_mem_src(info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(info, TRUE);
  return true;
}

bool jpeg_read_pixels_step(jpeg_decompress_struct* info, JpegErrors* errors, std::uint8_t* out) {
  if (setjmp(errors->jump) != 0) return false;
  // Decoding straight to grey skips the colour conversion and reads only the luminance of a YCbCr file.
  info->out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(info);
  const std::size_t stride = info->output_width;
  while (info->output_scanline < info->output_height) {
    JSAMPROW row = out + static_cast<std::size_t>(info->output_scanline) * stride;
    jpeg_read_scanlines(info, &row, 1);
  }
  jpeg_finish_decompress(info);
  return true;
}

GrayPicture decode_jpeg(std::string_view bytes) {
  jpeg_decompress_struct info;
  std::memset(&info, 0, sizeof info);
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_failed;
  errors.manager.emit_message = jpeg_message;
  // Destroying a structure that creation never reached is a no-op (its memory manager is still null).
  struct Release {
    jpeg_decompress_struct* info;
    ~Release() { jpeg_destroy_decompress(info); }
  } release{&info};
  if (!jpeg_read_header_step(&info, &errors, bytes)) refuse(IMAGE_DAMAGED);
  check_size(info.image_width, info.image_height);
  GrayPicture picture;
  picture.width = static_cast<int>(info.image_width);
  picture.height = static_cast<int>(info.image_height);
  picture.pixels.resize(static_cast<std::size_t>(info.image_width) * info.image_height);
  if (!jpeg_read_pixels_step(&info, &errors, picture.pixels.data())) refuse(IMAGE_DAMAGED);
  return picture;
}

}  // namespace

PictureKind picture_kind(std::string_view bytes) {
  static constexpr std::string_view PNG_SIGNATURE("\x89PNG\r\n\x1a\n", 8);
  if (bytes.starts_with(PNG_SIGNATURE)) return PictureKind::kPng;
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF) {
    return PictureKind::kJpeg;
  }
  return PictureKind::kOther;
}

GrayPicture decode_picture(std::string_view bytes) {
  switch (picture_kind(bytes)) {
    case PictureKind::kPng:
      return decode_png(bytes);
    case PictureKind::kJpeg:
      return decode_jpeg(bytes);
    case PictureKind::kOther:
      break;
  }
  refuse(IMAGE_NOT_PICTURE);
}

}  // namespace oske::scan
