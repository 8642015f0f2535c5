#pragma once

// SHA-256 digests as 64 lower-case hexadecimal digits. Any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace torvex::foundation {

std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

// For digests built up piece by piece (a decoded audio stream, a large file).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  // The digest of everything given so far; the object is spent afterwards.
  std::string finish_hex();

 private:
  void* ctx_;  // EVP_MD_CTX, kept out of this header
};

}  // namespace torvex::foundation
