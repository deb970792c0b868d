#pragma once

#include <ctime>

namespace oske::platform {

// The broken-down local time of `t` in the system's time zone. Thread-safe (localtime_r on POSIX, localtime_s on
// Windows, where localtime_r exists only with _POSIX_THREAD_SAFE_FUNCTIONS); throws std::system_error when `t`
// has no local time.
std::tm local_time(std::time_t t);

// The broken-down UTC time of `t` (gmtime_r, gmtime_s on Windows); throws std::system_error like local_time.
std::tm utc_time(std::time_t t);

}  // namespace oske::platform
