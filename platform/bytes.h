#pragma once

#include <cstddef>
#include <string_view>

#ifndef _WIN32
#include <string.h>
#endif

namespace oske::platform {

// The first place of `needle` in the `size` bytes from `begin`, or nullptr. glibc's memmem is the fast search
// there; Windows' C library has no memmem, and the standard library's search takes its place.
inline const char* find_bytes(const char* begin, std::size_t size, std::string_view needle) {
#ifdef _WIN32
  const std::size_t at = std::string_view(begin, size).find(needle);
  return at == std::string_view::npos ? nullptr : begin + at;
#else
  return static_cast<const char*>(memmem(begin, size, needle.data(), needle.size()));
#endif
}

}  // namespace oske::platform
