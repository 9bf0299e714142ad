// Helpers shared by Krysel's tests: hex text and byte vectors.
#pragma once

#include <string>
#include <vector>

namespace krysel_test {

using Bytes = std::vector<unsigned char>;

// An odd last digit is dropped, so "abc" gives the single byte ab. A pair such as "zz" makes
// std::stoi throw.
inline Bytes Unhex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string Hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

inline std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

inline Bytes Pattern(size_t n, unsigned seed) {
  Bytes out(n);
  // The i >> 8 term breaks the repeat after 256 bytes: with seed 0, byte 0 is 0 and byte 256 is 1.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>((i * 131 + seed * 7 + (i >> 8)) & 0xff);
  return out;
}

}  // namespace krysel_test
