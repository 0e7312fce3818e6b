#include "mail_core/secret_string.hpp"

#include <utility>

namespace mail_core {

void secure_wipe(void* data, size_t size) noexcept {
  // Volatile stores are kept even when the memory is freed right afterwards.
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  for (size_t i = 0; i < size; ++i)
    p[i] = 0;
}

namespace {

// The whole buffer of a string, short-string storage included, not only its current length.
void wipe_string(std::string& s) noexcept {
  if (s.capacity() > 0) secure_wipe(s.data(), s.capacity());
  s.clear();
}

}  // namespace

SecretString::SecretString(std::string_view text) {
  value_.reserve(text.size());
  value_.assign(text.data(), text.size());
}

SecretString::SecretString(std::string&& text) : SecretString(std::string_view(text)) {
  wipe_string(text);
}

SecretString::SecretString(SecretString&& other) noexcept : SecretString() {
  *this = std::move(other);
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
  if (this != &other) {
    wipe();
    // Swapping moves the heap buffer without copying the bytes; a short text lives inside the object and is
    // wiped in `other` below.
    value_.swap(other.value_);
    other.wipe();
  }
  return *this;
}

void SecretString::wipe() noexcept {
  wipe_string(value_);
}

}  // namespace mail_core
