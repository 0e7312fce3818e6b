#pragma once
// The record codec: one mechanism, driven by each record's field table, for writing a record as JSON,
// reading it back from a JSON document or straight from JSON text, in the object form or the array form.
//
// A record is a plain struct with a type name and a field table in declaration order:
//
//   struct Folder {
//     std::string id;
//     std::optional<std::string> name;
//     FolderRole role = FolderRole::other;
//     static constexpr std::string_view kTypeName = "Folder";
//     static const auto& fields() {
//       static const auto table = codec::table<Folder>(
//           codec::field("id", &Folder::id),
//           codec::field("name", &Folder::name),
//           codec::field("role", &Folder::role).with_default(FolderRole::other));
//       return table;
//     }
//   };
//
// Enumerations specialise `codec::EnumTraits<E>` with their texts; see below.
//
// A record member may be flattened, `codec::flatten(&Feed::stable)`: the member's own record keys then
// stand among the outer record's keys (written there, read from there, each key still read once), and the
// outer record has no array form. A flattened record holds no flattened member of its own.
//
// Reading rules: unknown keys are skipped; a missing field takes its default, an optional one becomes absent,
// any other fails "missing field `k`"; JSON text read straight into a record refuses a repeated key
// ("duplicate field `k`"); the array form takes the fields in order. Errors read from text carry
// " at line L column C", errors read from a document carry no position.

#include <array>
#include <bitset>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/date_text.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/time.hpp"

namespace base::codec {

using json::Json;
using json::TextReader;

// ---------------------------------------------------------------------------------------------------------
// Entry points

// The value codecs: one specialisation per kind of value (below), records through their field tables.
template <class T>
struct Codec;

template <class T>
Json to_json(const T& value) {
  return Codec<T>::to_json(value);
}

// Compact JSON text.
template <class T>
std::string to_text(const T& value) {
  std::string out;
  Codec<T>::write(out, value);
  return out;
}

template <class T>
Result<T> from_json(const Json& j) {
  return Codec<T>::from_json(j);
}

// Reads JSON text straight into the value; only white space may follow it.
template <class T>
Result<T> from_text(std::string_view text) {
  TextReader rd(text);
  auto v = Codec<T>::from_text(rd);
  if (!v) return v;
  if (auto r = rd.finish(); !r) return fail(r.error());
  return v;
}

// ---------------------------------------------------------------------------------------------------------
// Enumerations

// Specialise with: static constexpr std::array<std::pair<E, std::string_view>, N> values{{...}};
template <class E>
struct EnumTraits;

template <class E>
concept Enumeration = std::is_enum_v<E> && requires {
  EnumTraits<E>::values;
};

template <Enumeration E>
constexpr std::string_view enum_text(E value) {
  for (const auto& [v, text] : EnumTraits<E>::values)
    if (v == value) return text;
  return {};
}

template <Enumeration E>
constexpr std::optional<E> enum_from_text(std::string_view text) {
  for (const auto& [v, t] : EnumTraits<E>::values)
    if (t == text) return v;
  return std::nullopt;
}

// "unknown variant `x`, expected one of `a`, `b`, `c`" (two texts: "expected `a` or `b`").
std::string unknown_variant_message(std::string_view found, const std::vector<std::string_view>& texts);

template <Enumeration E>
std::string unknown_variant(std::string_view found) {
  std::vector<std::string_view> texts;
  for (const auto& [v, t] : EnumTraits<E>::values)
    texts.push_back(t);
  return unknown_variant_message(found, texts);
}

// ---------------------------------------------------------------------------------------------------------
// Field tables

template <class R, class M>
struct Field {
  using record_type = R;
  using member_type = M;
  std::string_view name;
  M R::*member;
  std::optional<M> fallback;

  Field with_default(M value) const {
    Field f = *this;
    f.fallback = std::move(value);
    return f;
  }
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view name, M R::*member) {
  return Field<R, M>{name, member, std::nullopt};
}

// A member record whose keys stand at the level of the outer record.
template <class R, class M>
struct Flatten {
  using record_type = R;
  using member_type = M;
  M R::*member;
};

template <class R, class M>
constexpr Flatten<R, M> flatten(M R::*member) {
  return Flatten<R, M>{member};
}

template <class R, class... F>
struct FieldTable {
  std::tuple<F...> fields;
  static constexpr size_t size = sizeof...(F);
};

template <class R, class... F>
FieldTable<R, F...> table(F... f) {
  static_assert(sizeof...(F) <= 64, "a record has at most 64 fields");
  return FieldTable<R, F...>{std::tuple<F...>(std::move(f)...)};
}

template <class R>
concept Record = requires {
  { R::kTypeName } -> std::convertible_to<std::string_view>;
  R::fields();
};

// Messages shared by the value codecs.
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);

namespace detail {
template <class F>
struct IsFlatten : std::false_type {};
template <class R, class M>
struct IsFlatten<Flatten<R, M>> : std::true_type {};
template <class Tuple>
struct AnyFlatten;
template <class... F>
struct AnyFlatten<std::tuple<F...>> : std::bool_constant<(IsFlatten<F>::value || ...)> {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1) return "i8";
    if constexpr (sizeof(T) == 2) return "i16";
    if constexpr (sizeof(T) == 4) return "i32";
    if constexpr (sizeof(T) == 8) return "i64";
  } else {
    if constexpr (sizeof(T) == 1) return "u8";
    if constexpr (sizeof(T) == 2) return "u16";
    if constexpr (sizeof(T) == 4) return "u32";
    if constexpr (sizeof(T) == 8) return "u64";
  }
}

// Reads the value of a field from text when the next token is not what it needs: the error names that value
// and stands at its end.
template <class T>
Result<T> wrong_type_from_text(TextReader& rd, std::string_view expected) {
  auto found = rd.describe_next();
  if (!found) return fail(found.error());
  return fail(rd.error(invalid_type(*found, expected)));
}

// The number at the reader, for the integer and floating point codecs; anything else is the wrong type.
inline Result<json::Number> number_from_text(TextReader& rd, std::string_view expected) {
  char c = rd.peek();
  if (c != '-' && (c < '0' || c > '9')) return wrong_type_from_text<json::Number>(rd, expected);
  return rd.read_number();
}
}  // namespace detail

// ---------------------------------------------------------------------------------------------------------
// Value codecs

template <>
struct Codec<std::string> {
  static void write(std::string& out, const std::string& v) { json::write_string(out, v); }
  static Json to_json(const std::string& v) { return Json(v); }
  static Result<std::string> from_json(const Json& j) {
    if (!j.is_string()) return fail(invalid_type(json::describe(j), "a string"));
    return j.get_ref<const std::string&>();
  }
  static Result<std::string> from_text(TextReader& rd) {
    if (rd.peek() != '"') return detail::wrong_type_from_text<std::string>(rd, "a string");
    std::string s;
    if (auto r = rd.read_string(s); !r) return fail(r.error());
    return s;
  }
};

template <>
struct Codec<bool> {
  static void write(std::string& out, bool v) { out.append(v ? "true" : "false"); }
  static Json to_json(bool v) { return Json(v); }
  static Result<bool> from_json(const Json& j) {
    if (!j.is_boolean()) return fail(invalid_type(json::describe(j), "a boolean"));
    return j.get<bool>();
  }
  static Result<bool> from_text(TextReader& rd) {
    char c = rd.peek();
    if (c != 't' && c != 'f') return detail::wrong_type_from_text<bool>(rd, "a boolean");
    return rd.read_bool();
  }
};

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct Codec<T> {
  static constexpr std::string_view kName = detail::integer_name<T>();
  static void write(std::string& out, T v) { out.append(std::to_string(v)); }
  static Json to_json(T v) { return Json(v); }

  static Result<T> from_unsigned(uint64_t v) {
    if (v > static_cast<uint64_t>(std::numeric_limits<T>::max()))
      return fail(invalid_value("integer `" + std::to_string(v) + "`", kName));
    return static_cast<T>(v);
  }
  static Result<T> from_signed(int64_t v) {
    if constexpr (std::is_unsigned_v<T>) {
      if (v < 0) return fail(invalid_value("integer `" + std::to_string(v) + "`", kName));
      return from_unsigned(static_cast<uint64_t>(v));
    } else {
      if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          v > static_cast<int64_t>(std::numeric_limits<T>::max()))
        return fail(invalid_value("integer `" + std::to_string(v) + "`", kName));
      return static_cast<T>(v);
    }
  }
  static Result<T> from_json(const Json& j) {
    if (j.is_number_unsigned()) return from_unsigned(j.get<uint64_t>());
    if (j.is_number_integer()) return from_signed(j.get<int64_t>());
    return fail(invalid_type(json::describe(j), kName));
  }
  static Result<T> from_text(TextReader& rd) {
    auto n = detail::number_from_text(rd, kName);
    if (!n) return fail(std::move(n.error()));
    Result<T> r = n->kind == json::Number::kUnsigned ? from_unsigned(n->u)
                  : n->kind == json::Number::kSigned ? from_signed(n->i)
                                                     : Result<T>(fail(invalid_type(n->describe(), kName)));
    if (!r) return fail(rd.error(r.error().message()));
    return r;
  }
};

template <class T>
requires std::is_floating_point_v<T>
struct Codec<T> {
  static constexpr std::string_view kName = sizeof(T) == 4 ? "f32" : "f64";
  static void write(std::string& out, T v) {
    if constexpr (sizeof(T) == 4) {
      json::write_float(out, v);
    } else {
      json::write_double(out, static_cast<double>(v));
    }
  }
  static Json to_json(T v) {
    if (!std::isfinite(v)) return Json(nullptr);
    if constexpr (sizeof(T) == 4) {
      // Through the shortest text, so that 0.1f becomes the double 0.1 and not 0.10000000149011612.
      std::string text;
      json::write_float(text, v);
      return Json(std::strtod(text.c_str(), nullptr));
    } else {
      return Json(static_cast<double>(v));
    }
  }
  static Result<T> from_json(const Json& j) {
    if (j.is_number_float()) return static_cast<T>(j.get<double>());
    if (j.is_number_unsigned()) return static_cast<T>(j.get<uint64_t>());
    if (j.is_number_integer()) return static_cast<T>(j.get<int64_t>());
    return fail(invalid_type(json::describe(j), kName));
  }
  static Result<T> from_text(TextReader& rd) {
    auto n = detail::number_from_text(rd, kName);
    if (!n) return fail(std::move(n.error()));
    switch (n->kind) {
      case json::Number::kUnsigned:
        return static_cast<T>(n->u);
      case json::Number::kSigned:
        return static_cast<T>(n->i);
      case json::Number::kFloat:
        return static_cast<T>(n->f);
    }
    return T{};
  }
};

template <>
struct Codec<UtcInstant> {
  static constexpr std::string_view kExpected = "an RFC 3339 date and time string";
  static void write(std::string& out, UtcInstant v) { json::write_string(out, json_date(v)); }
  static Json to_json(UtcInstant v) { return Json(json_date(v)); }
  static Result<UtcInstant> from_json(const Json& j) {
    if (!j.is_string()) return fail(invalid_type(json::describe(j), kExpected));
    return parse_json_date(j.get_ref<const std::string&>());
  }
  static Result<UtcInstant> from_text(TextReader& rd) {
    if (rd.peek() != '"') return detail::wrong_type_from_text<UtcInstant>(rd, kExpected);
    std::string s;
    if (auto r = rd.read_string(s); !r) return fail(r.error());
    auto t = parse_json_date(s);
    if (!t) return fail(rd.error(t.error().message()));
    return t;
  }
};

template <>
struct Codec<Json> {
  static void write(std::string& out, const Json& v) { json::write(out, v); }
  static Json to_json(const Json& v) { return v; }
  static Result<Json> from_json(const Json& j) { return j; }
  static Result<Json> from_text(TextReader& rd) { return rd.read_value(); }
};

template <Enumeration E>
struct Codec<E> {
  static void write(std::string& out, E v) { json::write_string(out, enum_text(v)); }
  static Json to_json(E v) { return Json(std::string(enum_text(v))); }
  static Result<E> from_name(std::string_view name) {
    if (auto e = enum_from_text<E>(name)) return *e;
    return fail(unknown_variant<E>(name));
  }
  static Result<E> from_json(const Json& j) {
    if (j.is_string()) return from_name(j.get_ref<const std::string&>());
    if (j.is_object()) {
      if (j.size() != 1) return fail(invalid_value("map", "map with a single key"));
      auto it = j.items().begin();
      auto e = from_name(it.key());
      if (!e) return e;
      if (!it.value().is_null()) return fail(invalid_type(json::describe(it.value()), "unit variant"));
      return e;
    }
    return fail(invalid_type(json::describe(j), "string or map"));
  }
  static Result<E> from_text(TextReader& rd) {
    char c = rd.peek();
    std::string name;
    if (c == '"') {
      if (auto r = rd.read_string(name); !r) return fail(r.error());
      auto e = from_name(name);
      if (!e) return fail(rd.error(e.error().message()));
      return e;
    }
    if (c != '{') return fail(rd.error_next("expected a string or a map with a single key"));
    if (auto r = rd.begin_object(); !r) return fail(r.error());
    bool first = true;
    auto more = rd.next_key(name, first);
    if (!more) return fail(more.error());
    if (!*more) return fail(rd.error("expected a string or a map with a single key"));
    auto e = from_name(name);
    if (!e) return fail(rd.error(e.error().message()));
    if (rd.peek() != 'n') {
      auto found = rd.describe_next();
      if (!found) return fail(found.error());
      return fail(rd.error(invalid_type(*found, "unit variant")));
    }
    if (auto r = rd.read_null(); !r) return fail(r.error());
    std::string extra;
    more = rd.next_key(extra, first);
    if (!more) return fail(more.error());
    if (*more) return fail(rd.error("expected a map with a single key"));
    return e;
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static void write(std::string& out, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(out, *v);
    } else {
      out.append("null");
    }
  }
  static Json to_json(const std::optional<T>& v) { return v ? Codec<T>::to_json(*v) : Json(nullptr); }
  static Result<std::optional<T>> from_json(const Json& j) {
    if (j.is_null()) return std::optional<T>();
    auto v = Codec<T>::from_json(j);
    if (!v) return fail(std::move(v.error()));
    return std::optional<T>(std::move(*v));
  }
  static Result<std::optional<T>> from_text(TextReader& rd) {
    if (rd.peek() == 'n') {
      if (auto r = rd.read_null(); !r) return fail(r.error());
      return std::optional<T>();
    }
    auto v = Codec<T>::from_text(rd);
    if (!v) return fail(std::move(v.error()));
    return std::optional<T>(std::move(*v));
  }
};

namespace detail {
template <class C, class T, class Add>
Result<C> sequence_from_json(const Json& j, Add add) {
  if (!j.is_array()) return fail(invalid_type(json::describe(j), "a sequence"));
  C out;
  for (const auto& e : j) {
    auto v = Codec<T>::from_json(e);
    if (!v) return fail(std::move(v.error()));
    add(out, std::move(*v));
  }
  return out;
}
template <class C, class T, class Add>
Result<C> sequence_from_text(TextReader& rd, Add add) {
  if (rd.peek() != '[') return wrong_type_from_text<C>(rd, "a sequence");
  if (auto r = rd.begin_array(); !r) return fail(r.error());
  C out;
  bool first = true;
  for (;;) {
    auto more = rd.next_element(first);
    if (!more) return fail(more.error());
    if (!*more) return out;
    auto v = Codec<T>::from_text(rd);
    if (!v) return fail(std::move(v.error()));
    add(out, std::move(*v));
  }
}
template <class C>
void write_sequence(std::string& out, const C& c) {
  out.push_back('[');
  bool first = true;
  for (const auto& e : c) {
    if (!first) out.push_back(',');
    first = false;
    Codec<typename C::value_type>::write(out, e);
  }
  out.push_back(']');
}
template <class C>
Json sequence_to_json(const C& c) {
  Json a(Json::value_t::array);
  for (const auto& e : c)
    a.push_back(Codec<typename C::value_type>::to_json(e));
  return a;
}

// A vector and a set read and write alike; only the way an element is added differs.
template <class C, class Add>
struct SequenceCodec {
  using T = typename C::value_type;
  static void write(std::string& out, const C& v) { write_sequence(out, v); }
  static Json to_json(const C& v) { return sequence_to_json(v); }
  static Result<C> from_json(const Json& j) { return sequence_from_json<C, T>(j, Add{}); }
  static Result<C> from_text(TextReader& rd) { return sequence_from_text<C, T>(rd, Add{}); }
};
struct PushBack {
  template <class C, class T>
  void operator()(C& c, T&& v) const {
    c.push_back(std::move(v));
  }
};
struct Insert {
  template <class C, class T>
  void operator()(C& c, T&& v) const {
    c.insert(std::move(v));
  }
};
}  // namespace detail

template <class T>
struct Codec<std::vector<T>> : detail::SequenceCodec<std::vector<T>, detail::PushBack> {};

template <class T>
struct Codec<std::set<T>> : detail::SequenceCodec<std::set<T>, detail::Insert> {};

// ---------------------------------------------------------------------------------------------------------
// Records

template <Record R>
struct Codec<R> {
  static const auto& fields_tuple() { return R::fields().fields; }
  using Tuple = std::remove_cvref_t<decltype(R::fields().fields)>;
  static constexpr size_t kCount = std::tuple_size_v<Tuple>;
  static constexpr bool kHasFlatten = detail::AnyFlatten<Tuple>::value;
  template <size_t I>
  static constexpr bool kFlat = detail::IsFlatten<std::tuple_element_t<I, Tuple>>::value;
  template <class F>
  static constexpr bool is_flat(const F&) {
    return detail::IsFlatten<F>::value;
  }

  // Per flattened member, the keys of its record read so far; nothing for records without one. Clang 14
  // still checks the subscript in settle_missing's discarded flattened branch, hence Empty's operator[].
  struct Empty {
    std::bitset<64> operator[](size_t) const { return {}; }
  };
  using InnerSeen = std::conditional_t<kHasFlatten, std::array<std::bitset<64>, kCount>, Empty>;

  static std::string expected_struct() { return "struct " + std::string(R::kTypeName); }

  // The members' "key":value pairs, a comma before each but the very first.
  static void write_members(std::string& out, const R& r, bool& first) {
    std::apply(
        [&](const auto&... f) {
          (([&] {
             using F = std::remove_cvref_t<decltype(f)>;
             if constexpr (detail::IsFlatten<F>::value) {
               Codec<typename F::member_type>::write_members(out, r.*(f.member), first);
             } else {
               out.append(first ? "" : ",");
               first = false;
               json::write_string(out, f.name);
               out.push_back(':');
               Codec<typename F::member_type>::write(out, r.*(f.member));
             }
           }()),
           ...);
        },
        fields_tuple());
  }

  static void write(std::string& out, const R& r) {
    out.push_back('{');
    bool first = true;
    write_members(out, r, first);
    out.push_back('}');
  }

  static void to_json_members(Json::object_t& map, const R& r) {
    std::apply(
        [&](const auto&... f) {
          (([&] {
             using F = std::remove_cvref_t<decltype(f)>;
             if constexpr (detail::IsFlatten<F>::value) {
               Codec<typename F::member_type>::to_json_members(map, r.*(f.member));
             } else {
               map.emplace_back(std::string(f.name), Codec<typename F::member_type>::to_json(r.*(f.member)));
             }
           }()),
           ...);
        },
        fields_tuple());
  }

  static Json to_json(const R& r) {
    Json obj(Json::value_t::object);
    to_json_members(obj.get_ref<Json::object_t&>(), r);
    return obj;
  }

  static const std::array<std::string_view, kCount>& names() {
    static const auto list = [] {
      std::array<std::string_view, kCount> a{};
      size_t i = 0;
      std::apply(
          [&](const auto&... f) {
            (([&] {
               if constexpr (!detail::IsFlatten<std::remove_cvref_t<decltype(f)>>::value) a[i] = f.name;
               ++i;
             }()),
             ...);
          },
          fields_tuple());
      return a;
    }();
    return list;
  }

  static const std::array<bool, kCount>& flat_members() {
    static const auto list = [] {
      std::array<bool, kCount> a{};
      size_t i = 0;
      std::apply([&](const auto&... f) { ((a[i++] = is_flat(f)), ...); }, fields_tuple());
      return a;
    }();
    return list;
  }

  // Calls fn(field, index) on the field named `key`; false when the record has no such field of its own (a
  // flattened member's keys are not looked at). Keys usually come in declaration order (what the writer
  // wrote), so the field after `hint` is tried first; `hint` then moves to the field found.
  template <class Fn>
  static bool with_field(std::string_view key, size_t& hint, Fn&& fn) {
    const auto& list = names();
    const auto& flat = flat_members();
    size_t index = kCount;
    if (hint < kCount && !flat[hint] && list[hint] == key) {
      index = hint;
    } else {
      for (size_t i = 0; i < kCount; ++i) {
        if (!flat[i] && list[i] == key) {
          index = i;
          break;
        }
      }
    }
    if (index == kCount) return false;
    hint = index + 1;
    [&]<size_t... I>(std::index_sequence<I...>) {
      (([&] {
         if constexpr (!kFlat<I>) {
           if (I == index) fn(std::get<I>(fields_tuple()), I);
         }
       }()),
       ...);
    }
    (std::make_index_sequence<kCount>());
    return true;
  }

  // The index of the field named `key`, or kCount.
  static size_t field_index(std::string_view key) {
    const auto& list = names();
    const auto& flat = flat_members();
    for (size_t i = 0; i < kCount; ++i)
      if (!flat[i] && list[i] == key) return i;
    return kCount;
  }

  // Reads one value of a document into field `index`, taking texts over instead of copying them.
  static Result<void> read_field(R& r, size_t index, Json&& value) {
    Result<void> status;
    [&]<size_t... I>(std::index_sequence<I...>) {
      (([&] {
         if constexpr (!kFlat<I>) {
           if (I == index) status = read_member(r, std::get<I>(fields_tuple()), std::move(value));
         }
       }()),
       ...);
    }
    (std::make_index_sequence<kCount>());
    return status;
  }

  template <class F>
  static Result<void> read_member(R& r, const F& f, Json&& value) {
    using M = typename F::member_type;
    if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, std::optional<std::string>>) {
      if (value.is_string()) {
        r.*(f.member) = std::move(value.get_ref<std::string&>());
        return {};
      }
    }
    auto v = Codec<M>::from_json(value);
    if (!v) return fail(std::move(v.error()));
    r.*(f.member) = std::move(*v);
    return {};
  }

  // Settles the fields that did not appear: default, absent, or "missing field"; a flattened member's own
  // fields by what was seen of them.
  static Result<void> settle_missing(R& r, const std::bitset<64>& seen, const InnerSeen& inner = {}) {
    Result<void> result;
    [&]<size_t... I>(std::index_sequence<I...>) {
      (([&] {
         if (!result) return;
         const auto& f = std::get<I>(fields_tuple());
         using F = std::remove_cvref_t<decltype(f)>;
         using M = typename F::member_type;
         if constexpr (detail::IsFlatten<F>::value) {
           static_assert(!Codec<M>::kHasFlatten, "a flattened record holds no flattened member");
           result = Codec<M>::settle_missing(r.*(f.member), inner[I]);
         } else {
           if (seen.test(I)) return;
           if (f.fallback) {
             r.*(f.member) = *f.fallback;
           } else if constexpr (detail::IsOptional<M>::value) {
             r.*(f.member) = std::nullopt;
           } else {
             result = fail("missing field `" + std::string(f.name) + "`");
           }
         }
       }()),
       ...);
    }
    (std::make_index_sequence<kCount>());
    return result;
  }

  // Array form that ended after `present` elements: trailing fields need defaults.
  static Result<void> settle_short(R& r, size_t present) {
    Result<void> result;
    [&]<size_t... I>(std::index_sequence<I...>) {
      (([&] {
         if (!result || I < present) return;
         const auto& f = std::get<I>(fields_tuple());
         if (f.fallback) {
           r.*(f.member) = *f.fallback;
         } else {
           result = fail("invalid length " + std::to_string(present) + ", expected " + expected_struct() +
                         " with " + std::to_string(kCount) + " elements");
         }
       }()),
       ...);
    }
    (std::make_index_sequence<kCount>());
    return result;
  }

  // Decodes field `f` from `source` (a JSON value, or the reader at the field's value) into `r`; false with
  // the error in `status` when it does not decode.
  template <class F, class Source>
  static bool read_field(R& r, const F& f, Source& source, Result<void>& status) {
    using M = typename F::member_type;
    auto v = [&] {
      if constexpr (std::is_same_v<std::remove_cv_t<Source>, TextReader>)
        return Codec<M>::from_text(source);
      else
        return Codec<M>::from_json(source);
    }();
    if (!v) {
      status = fail(std::move(v.error()));
      return false;
    }
    r.*(f.member) = std::move(*v);
    return true;
  }

  // Reads the value of `key` from `source` into the record's own field of that name, or, failing that, into
  // the flattened member that has it. False when no field takes the key; an error in `status` when the value
  // does not decode, or, from text, when the field was read before.
  template <class Source>
  static bool read_key(R& r, const std::string& key, Source& source, size_t& hint, std::bitset<64>& seen,
                       InnerSeen& inner, Result<void>& status) {
    constexpr bool kText = std::is_same_v<std::remove_cv_t<Source>, TextReader>;
    bool known = with_field(key, hint, [&](const auto& f, size_t index) {
      if constexpr (kText) {
        if (seen.test(index)) {
          status = fail(source.error("duplicate field `" + std::string(f.name) + "`"));
          return;
        }
      }
      if (read_field(r, f, source, status)) seen.set(index);
    });
    if constexpr (kHasFlatten) {
      [&]<size_t... I>(std::index_sequence<I...>) {
        (([&] {
           if constexpr (kFlat<I>) {
             if (known) return;
             const auto& f = std::get<I>(fields_tuple());
             using M = typename std::remove_cvref_t<decltype(f)>::member_type;
             size_t inner_hint = 0;
             typename Codec<M>::InnerSeen none{};
             known = Codec<M>::read_key(r.*(f.member), key, source, inner_hint, inner[I], none, status);
           }
         }()),
         ...);
      }
      (std::make_index_sequence<kCount>());
    }
    return known;
  }

  static Result<R> from_json(const Json& j) {
    R r{};
    if (j.is_object()) {
      std::bitset<64> seen;
      InnerSeen inner{};
      Result<void> status;
      size_t hint = 0;
      for (const auto& entry : j.get_ref<const Json::object_t&>()) {
        // Named copies of the references: clang 14 cannot capture structured bindings.
        const std::string& key = entry.first;
        const Json& value = entry.second;
        read_key(r, key, value, hint, seen, inner, status);
        if (!status) return fail(std::move(status.error()));
      }
      if (auto s = settle_missing(r, seen, inner); !s) return fail(std::move(s.error()));
      return r;
    }
    if constexpr (!kHasFlatten) {
      if (j.is_array()) {
        const size_t n = j.size();
        Result<void> status;
        [&]<size_t... I>(std::index_sequence<I...>) {
          (([&] {
             if (!status || I >= n) return;
             read_field(r, std::get<I>(fields_tuple()), j[I], status);
           }()),
           ...);
        }
        (std::make_index_sequence<kCount>());
        if (!status) return fail(std::move(status.error()));
        if (n < kCount) {
          if (auto s = settle_short(r, n); !s) return fail(std::move(s.error()));
        } else if (n > kCount) {
          return fail("invalid length " + std::to_string(n) + ", expected fewer elements in array");
        }
        return r;
      }
    }
    return fail(invalid_type(json::describe(j), expected_struct()));
  }

  static Result<R> from_text(TextReader& rd) {
    R r{};
    char c = rd.peek();
    if (c == '{') {
      if (auto b = rd.begin_object(); !b) return fail(b.error());
      std::bitset<64> seen;
      InnerSeen inner{};
      std::string key;
      bool first = true;
      size_t hint = 0;
      for (;;) {
        auto more = rd.next_key(key, first);
        if (!more) return fail(more.error());
        if (!*more) break;
        Result<void> status;
        bool known = read_key(r, key, rd, hint, seen, inner, status);
        if (!status) return fail(std::move(status.error()));
        if (!known) {
          if (auto s = rd.skip_value(); !s) return fail(s.error());
        }
      }
      if (auto s = settle_missing(r, seen, inner); !s) return fail(rd.error(s.error().message()));
      return r;
    }
    if constexpr (!kHasFlatten) {
      if (c == '[') {
        if (auto b = rd.begin_array(); !b) return fail(b.error());
        bool first = true;
        size_t present = 0;
        bool closed = false;
        Result<void> status;
        [&]<size_t... I>(std::index_sequence<I...>) {
          (([&] {
             if (!status || closed) return;
             auto more = rd.next_element(first);
             if (!more) {
               status = fail(more.error());
               return;
             }
             if (!*more) {
               closed = true;
               return;
             }
             if (read_field(r, std::get<I>(fields_tuple()), rd, status)) ++present;
           }()),
           ...);
        }
        (std::make_index_sequence<kCount>());
        if (!status) return fail(std::move(status.error()));
        if (closed) {
          if (auto s = settle_short(r, present); !s) return fail(rd.error(s.error().message()));
          return r;
        }
        auto more = rd.next_element(first);
        if (!more) return fail(more.error());
        if (*more) return fail(rd.error_next("trailing characters"));
        return r;
      }
    }
    auto found = rd.describe_next();
    if (!found) return fail(found.error());
    return fail(rd.error(invalid_type(*found, expected_struct())));
  }
};

}  // namespace base::codec
