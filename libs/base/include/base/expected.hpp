#pragma once
// `base::expected` is `std::expected` wherever the standard library offers it (g++ 12 in C++23 mode).
// clang 14, which builds the fuzz targets, cannot use libstdc++'s <expected>; for it alone a minimal stand-in
// with the same surface is compiled. Code names `base::expected` / `base::unexpected` only.
//
// Both are [[nodiscard]]: a dropped result is a dropped failure, so the compiler warns; a caller that may
// safely drop one says why beside a `(void)`. Under g++ this takes a thin class over `std::expected`, since
// the standard one carries no such attribute.

#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
#include <utility>
namespace base {
using std::unexpect;
using std::unexpect_t;
using std::unexpected;

template <class T, class E>
class [[nodiscard]] expected : public std::expected<T, E> {
 public:
  using std::expected<T, E>::expected;
  constexpr expected() = default;
  constexpr expected(const std::expected<T, E>& other) : std::expected<T, E>(other) {}
  constexpr expected(std::expected<T, E>&& other) : std::expected<T, E>(std::move(other)) {}
};

// Two base::expected compare as the standard ones do; without this the standard's comparison with a value
// would take the other result for the value. Both sides are deduced, so a plain value never converts into
// one of them and a comparison with a value stays the standard's.
template <class T1, class E1, class T2, class E2>
constexpr bool operator==(const expected<T1, E1>& a, const expected<T2, E2>& b) {
  return static_cast<const std::expected<T1, E1>&>(a) == static_cast<const std::expected<T2, E2>&>(b);
}
template <class T, class E, class G>
constexpr bool operator==(const expected<T, E>& a, const unexpected<G>& b) {
  return !a.has_value() && a.error() == b.error();
}
}  // namespace base
#else
#include <cassert>
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

struct unexpect_t {
  explicit unexpect_t() = default;
};
inline constexpr unexpect_t unexpect{};

template <class E>
class unexpected {
 public:
  template <class Err = E>
  constexpr explicit unexpected(Err&& e) : value_(std::forward<Err>(e)) {}
  constexpr const E& error() const& noexcept { return value_; }
  constexpr E& error() & noexcept { return value_; }
  constexpr E&& error() && noexcept { return std::move(value_); }

 private:
  E value_;
};
template <class E>
unexpected(E) -> unexpected<E>;

template <class T, class E>
class [[nodiscard]] expected {
 public:
  using value_type = T;
  using error_type = E;

  constexpr expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
  template <class U = T>
  requires(!std::is_same_v<std::remove_cvref_t<U>, expected> &&
           !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t> &&
           std::is_constructible_v<T, U>) constexpr expected(U&& v)
      : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  template <class G>
  constexpr expected(const unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u).error()) {}
  template <class... A>
  constexpr explicit expected(std::in_place_t, A&&... a)
      : v_(std::in_place_index<0>, std::forward<A>(a)...) {}
  template <class... A>
  constexpr explicit expected(unexpect_t, A&&... a) : v_(std::in_place_index<1>, std::forward<A>(a)...) {}

  constexpr bool has_value() const noexcept { return v_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr T& operator*() & { return std::get<0>(v_); }
  constexpr const T& operator*() const& { return std::get<0>(v_); }
  constexpr T&& operator*() && { return std::get<0>(std::move(v_)); }
  constexpr T* operator->() { return &std::get<0>(v_); }
  constexpr const T* operator->() const { return &std::get<0>(v_); }
  constexpr T& value() & {
    check();
    return std::get<0>(v_);
  }
  constexpr const T& value() const& {
    check();
    return std::get<0>(v_);
  }
  constexpr T&& value() && {
    check();
    return std::get<0>(std::move(v_));
  }
  constexpr E& error() & { return std::get<1>(v_); }
  constexpr const E& error() const& { return std::get<1>(v_); }
  constexpr E&& error() && { return std::get<1>(std::move(v_)); }
  template <class U>
  constexpr T value_or(U&& d) const& {
    return has_value() ? **this : static_cast<T>(std::forward<U>(d));
  }
  template <class U>
  constexpr T value_or(U&& d) && {
    return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(d));
  }

 private:
  void check() const {
    if (!has_value()) std::abort();
  }
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;
  constexpr expected() : v_(std::in_place_index<0>) {}
  template <class G>
  constexpr expected(const unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u).error()) {}
  constexpr bool has_value() const noexcept { return v_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr void value() const {
    if (!has_value()) std::abort();
  }
  constexpr void operator*() const noexcept {}
  constexpr E& error() & { return std::get<1>(v_); }
  constexpr const E& error() const& { return std::get<1>(v_); }
  constexpr E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<std::monostate, E> v_;
};

}  // namespace base
#endif
