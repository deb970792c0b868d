/*
 * Computes a SHA-256 digest with the system's provider and spells it in hex. Both branches fill
 * the same 32-byte array, in slices on Windows and in one call elsewhere, and a failed step throws
 * before any text is made.
 */
#include "platform/sha256.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

#ifdef _WIN32
// windows.h first: bcrypt.h uses its types without including it.
#include <windows.h>

#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace oske::platform {
namespace {

std::string to_hex(const unsigned char* digest, std::size_t length) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    // High half first, so 0xBA becomes "ba" and each byte gives two digits, leading zero included.
    hex += DIGITS[digest[i] >> 4];
    hex += DIGITS[digest[i] & 0x0F];
  }
  return hex;
}

#ifdef _WIN32
// Closes the provider and the hash on every path out of sha256_hex.
struct BcryptHandles {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // Destroys the hash before the provider it was created from. A handle still null was never
  // opened and is skipped, so a failure halfway through is cleaned up too.
  ~BcryptHandles() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

void check(NTSTATUS status, const char* what) {
  if (!BCRYPT_SUCCESS(status)) throw std::runtime_error(std::string("SHA-256: ") + what + " failed");
}
#endif

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
#ifdef _WIN32
  BcryptHandles h;
  check(BCryptOpenAlgorithmProvider(&h.algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0), "BCryptOpenAlgorithmProvider");
  check(BCryptCreateHash(h.algorithm, &h.hash, nullptr, 0, nullptr, 0, 0), "BCryptCreateHash");
  // BCryptHashData takes a ULONG length; a backup may be larger than that.
  constexpr std::size_t SLICE = std::size_t{1} << 30;
  // Empty input skips the loop, and finishing the untouched hash gives the digest of no bytes.
  for (std::size_t at = 0; at < bytes.size(); at += SLICE) {
    const std::size_t n = std::min(SLICE, bytes.size() - at);
    check(BCryptHashData(h.hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + at)), static_cast<ULONG>(n),
                         0),
          "BCryptHashData");
  }
  check(BCryptFinishHash(h.hash, digest.data(), static_cast<ULONG>(digest.size()), 0), "BCryptFinishHash");
#else
  unsigned int length = 0;
  // The length check makes sure that the whole array was filled before it is turned into text.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    throw std::runtime_error("SHA-256: EVP_Digest failed");
  }
#endif
  return to_hex(digest.data(), digest.size());
}

}  // namespace oske::platform
