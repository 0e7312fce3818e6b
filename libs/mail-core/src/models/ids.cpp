#include "mail_core/models/ids.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace mail_core::models {

std::string new_id() {
  unsigned char b[16];
  if (getentropy(b, sizeof b) != 0) {
    // No fallback: a record id from a weak source could collide with another program's ids.
    std::fprintf(stderr, "could not retrieve random bytes for uuid: %s\n", std::strerror(errno));
    std::abort();
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0xF]);
  }
  return out;
}

}  // namespace mail_core::models
