#pragma once
// SipHash with a chosen number of compression and finalisation rounds over a byte text. SipHash-1-3 with
// both keys zero is the hash that keys per-document and per-element state in the desktop program; 2-4 is
// the published reference form, kept so the one implementation can be checked against its test vectors.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace base {

template <int C, int D>
uint64_t siphash(std::string_view data, uint64_t k0 = 0, uint64_t k1 = 0) {
  auto rotl = [](uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  uint64_t v0 = 0x736f6d6570736575ULL ^ k0;
  uint64_t v1 = 0x646f72616e646f6dULL ^ k1;
  uint64_t v2 = 0x6c7967656e657261ULL ^ k0;
  uint64_t v3 = 0x7465646279746573ULL ^ k1;
  auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const size_t n = data.size();
  const size_t whole = n & ~size_t{7};
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m = 0;
    for (int b = 7; b >= 0; --b)
      m = (m << 8) | p[i + static_cast<size_t>(b)];
    v3 ^= m;
    for (int r = 0; r < C; ++r)
      round();
    v0 ^= m;
  }
  uint64_t last = static_cast<uint64_t>(n & 0xff) << 56;
  for (size_t i = whole; i < n; ++i)
    last |= static_cast<uint64_t>(p[i]) << (8 * (i - whole));
  v3 ^= last;
  for (int r = 0; r < C; ++r)
    round();
  v0 ^= last;
  v2 ^= 0xff;
  for (int r = 0; r < D; ++r)
    round();
  return v0 ^ v1 ^ v2 ^ v3;
}

inline uint64_t siphash13(std::string_view data, uint64_t k0 = 0, uint64_t k1 = 0) {
  return siphash<1, 3>(data, k0, k1);
}

}  // namespace base
