#pragma once

#include <string>
#include <string_view>

namespace oske::platform {

// The SHA-256 digest of `bytes` as 64 lower-case hex digits. The system's own provider does the work (OpenSSL's
// libcrypto on Linux, BCrypt on Windows), so no third copy of the algorithm is kept. Thread-safe; throws
// std::runtime_error only when the provider itself fails.
std::string sha256_hex(std::string_view bytes);

}  // namespace oske::platform
