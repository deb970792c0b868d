/*
 * Breaks epoch seconds into calendar fields through the C library, turning a failed conversion
 * into an exception.
 */
#include "platform/local_time.h"

#include <cerrno>
#include <system_error>

namespace oske::platform {

std::tm local_time(std::time_t t) {
  std::tm out{};
#ifdef _WIN32
  // The _s functions return the error code itself, while the _r functions below signal failure
  // with null and leave it in errno.
  if (const errno_t e = localtime_s(&out, &t); e != 0) throw std::system_error(e, std::generic_category(), "localtime");
#else
  if (localtime_r(&t, &out) == nullptr) throw std::system_error(errno, std::generic_category(), "localtime");
#endif
  return out;
}

std::tm utc_time(std::time_t t) {
  std::tm out{};
#ifdef _WIN32
  if (const errno_t e = gmtime_s(&out, &t); e != 0) throw std::system_error(e, std::generic_category(), "gmtime");
#else
  if (gmtime_r(&t, &out) == nullptr) throw std::system_error(errno, std::generic_category(), "gmtime");
#endif
  return out;
}

}  // namespace oske::platform
