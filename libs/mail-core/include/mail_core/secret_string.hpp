#pragma once
// A password or other secret held in memory: its bytes are overwritten with zeros before the memory is given
// back, it cannot be copied by accident, and it has no stream or format output, so it cannot end up in a log
// line or an error text without someone writing `.view()`.
//
//   SecretString password(read_from_keychain());
//   send_login(user, password.view());

#include <cstddef>
#include <string>
#include <string_view>

namespace mail_core {

// Overwrites `size` bytes at `data` with zeros in a way the optimiser may not drop.
void secure_wipe(void* data, size_t size) noexcept;

class SecretString {
 public:
  SecretString() = default;
  // The bytes are copied into storage of exactly their size; the caller wipes its own copy.
  explicit SecretString(std::string_view text);
  // Takes the text over and wipes what is left behind in `text`.
  explicit SecretString(std::string&& text);
  SecretString(SecretString&& other) noexcept;
  SecretString& operator=(SecretString&& other) noexcept;
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
  ~SecretString() { wipe(); }

  // A second holder of the same secret, for the rare caller that must keep two.
  SecretString clone() const { return SecretString(view()); }

  std::string_view view() const noexcept { return value_; }
  size_t size() const noexcept { return value_.size(); }
  bool empty() const noexcept { return value_.empty(); }

  // Zeros the bytes and leaves the secret empty.
  void wipe() noexcept;

 private:
  std::string value_;
};

}  // namespace mail_core
