#pragma once
// The catalogue's printf-style dialect: "%@" (any argument as text), "%d", "%lld", "%i", "%s", "%u",
// positional forms such as "%2$@", "%.1f" for numbers, "%%" for a percent sign.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace corvenzo::i18n {

// One argument as its display text. Texts are borrowed (they must outlive the call they are passed to);
// numbers are written into the argument itself, so building one never allocates.
class Arg {
 public:
  Arg(std::string_view text) : view_(text) {}
  Arg(const std::string& text) : view_(text) {}
  Arg(const char* text) : view_(text) {}
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) Arg(I value) {
    if constexpr (std::signed_integral<I>)
      set_signed(static_cast<int64_t>(value));
    else
      set_unsigned(static_cast<uint64_t>(value));
  }
  Arg(bool value) : view_(value ? "true" : "false") {}
  Arg(double value);
  Arg(float value) : Arg(static_cast<double>(value)) {}

  std::string_view text() const { return owned_ ? std::string_view(buf_, len_) : view_; }

 private:
  void set_signed(int64_t v);
  void set_unsigned(uint64_t v);

  std::string_view view_;
  char buf_[32];
  uint8_t len_ = 0;
  bool owned_ = false;
};

// Fills the placeholders of `format` with the arguments. Never fails: a placeholder without its argument
// gives nothing, an unknown conversion is copied as written (without its length modifiers).
std::string fill(std::string_view format, std::span<const Arg> args);
inline std::string fill(std::string_view format, std::initializer_list<Arg> args) {
  return fill(format, std::span<const Arg>(args.begin(), args.size()));
}

}  // namespace corvenzo::i18n
