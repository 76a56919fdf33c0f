// Typed reading and writing driven by one declaration per type: Record<T> (fields), Enum<T>
// (names) and Codec<T> (hand-written forms such as untagged alternatives).
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/messages.h"
#include "json/reader.h"
#include "json/writer.h"

namespace corvane::json {

// Specialise for a record:
//   static constexpr std::string_view name = "Account";  // "struct Account" in messages
//   static auto fields() { return std::make_tuple(required("id", &Account::id), ...); }
// The order of the fields is the order of the array form and of the written form.
template <class T> struct Record {};

// Specialise for an enumeration: `static constexpr std::array names{std::string_view("a"), ...}`;
// value i is written as names[i] and read from it, as a string or as {"name": null}.
template <class T> struct Enum {};

// Specialise for a hand-written form: `static bool read(Reader&, M&)` and
// `static void write(Writer&, const M&)`, where M is T itself or, with required<T>(...) and the
// like, the member type that the codec reads into.
template <class T> struct Codec {};

enum class Presence {
  required,  // the key must be there
  optional,  // an object may leave it out (the member takes M{}); the array form must hold it
  defaulted, // may be left out of an object and off the end of the array form
};

struct NoDefault {};

template <class C, class M, class As, class D> struct Field {
  using record_type = C;
  using member_type = M;
  using as_type = As; // void: the member's own form; else the Codec<As> that reads the member
  std::string_view key;
  M C::*member;
  Presence presence;
  D make_default; // NoDefault: M{}
};

template <class As = void, class C, class M>
constexpr Field<C, M, As, NoDefault> required(std::string_view key, M C::*member) {
  return {key, member, Presence::required, {}};
}
template <class As = void, class C, class M>
constexpr Field<C, M, As, NoDefault> optional(std::string_view key, M C::*member) {
  return {key, member, Presence::optional, {}};
}
template <class As = void, class C, class M>
constexpr Field<C, M, As, NoDefault> defaulted(std::string_view key, M C::*member) {
  return {key, member, Presence::defaulted, {}};
}
template <class As = void, class C, class M, class D>
constexpr Field<C, M, As, D> defaulted(std::string_view key, M C::*member, D make_default) {
  return {key, member, Presence::defaulted, std::move(make_default)};
}

template <class T>
concept HasRecord = requires {
  { Record<T>::name } -> std::convertible_to<std::string_view>;
  Record<T>::fields();
};
template <class T>
concept HasEnum = std::is_enum_v<T> && requires {
  Enum<T>::names;
};
template <class As, class M>
concept CodecFor = requires(Reader &r, Writer &w, M &m, const M &cm) {
  { Codec<As>::read(r, m) } -> std::convertible_to<bool>;
  Codec<As>::write(w, cm);
};

namespace detail {
template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T> struct is_string_map : std::false_type {};
template <class T, class L, class A>
struct is_string_map<std::map<std::string, T, L, A>> : std::true_type {};
template <class T, class H, class E, class A>
struct is_string_map<std::unordered_map<std::string, T, H, E, A>> : std::true_type {};
template <class T> inline constexpr bool dependent_false = false;
} // namespace detail

template <class T> bool read(Reader &r, T &out);
template <class T> void write(Writer &w, const T &value);

// "struct <name>", the phrase of a record in invalid-type messages.
template <class T> std::string record_phrase() { return "struct " + std::string(Record<T>::name); }

template <class V> bool read_sequence(Reader &r, V &out) {
  if (r.peek() != '[') return r.fail_invalid_type("a sequence");
  if (!r.begin_array()) return false;
  out.clear();
  while (r.next_element()) {
    out.emplace_back();
    if (!read(r, out.back())) {
      r.place_failure(']');
      return false;
    }
  }
  return r.ok();
}

// Maps keep the value of the last occurrence of a key.
template <class M> bool read_map(Reader &r, M &out) {
  if (r.peek() != '{') return r.fail_invalid_type("a map");
  if (!r.begin_object()) return false;
  out.clear();
  std::string_view key;
  while (r.next_key(key)) {
    auto slot = out.try_emplace(std::string(key)).first;
    if (!r.expect_colon() || !read(r, slot->second)) {
      r.place_failure('}');
      return false;
    }
  }
  return r.ok();
}

template <class E> bool read_enum(Reader &r, E &out) {
  constexpr auto &names = Enum<E>::names;
  auto pick = [&](std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        out = static_cast<E>(i);
        return true;
      }
    }
    return r.fail(messages::unknown_variant(name, names.data(), names.size()), r.last_offset());
  };
  std::string_view name;
  switch (r.peek()) {
  case '"':
    return r.read_string_view(name) && pick(name);
  case '{':
    if (!r.begin_object()) return false;
    if (r.peek() != '"') return r.fail_invalid_type("variant identifier");
    if (!r.read_string_view(name) || !pick(name) || !r.expect_colon()) return false;
    if (r.peek() != 'n') return r.fail_invalid_type("unit");
    return r.read_null() && r.end_variant_object();
  default:
    return r.fail_expected_value();
  }
}

namespace detail {

template <class C, class F> bool read_field(Reader &r, C &obj, const F &f) {
  using As = typename F::as_type;
  if constexpr (std::is_void_v<As>) {
    return read(r, obj.*(f.member));
  } else {
    return Codec<As>::read(r, obj.*(f.member));
  }
}

template <class C, class F> void default_field(C &obj, const F &f) {
  using M = typename F::member_type;
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f.make_default)>, NoDefault>) {
    obj.*(f.member) = M{};
  } else {
    obj.*(f.member) = f.make_default();
  }
}

template <class C, class F> void write_field(Writer &w, const C &obj, const F &f) {
  using As = typename F::as_type;
  w.key(f.key);
  if constexpr (std::is_void_v<As>) {
    write(w, obj.*(f.member));
  } else {
    Codec<As>::write(w, obj.*(f.member));
  }
}

// Reads the value of `key` into its field. Returns false for an unknown key (nothing consumed);
// `ok` carries the outcome of a known one.
template <std::size_t I = 0, class C, class Fields, std::size_t N>
bool read_known_key(Reader &r, C &obj, const Fields &fields, std::array<bool, N> &seen,
                    std::string_view key, bool &ok) {
  if constexpr (I == N) {
    return false;
  } else {
    const auto &f = std::get<I>(fields);
    if (f.key != key) return read_known_key<I + 1>(r, obj, fields, seen, key, ok);
    if (seen[I]) {
      ok = r.fail_unplaced(messages::duplicate_field(key));
    } else {
      seen[I] = true;
      ok = r.expect_colon() && read_field(r, obj, f);
    }
    return true;
  }
}

} // namespace detail

template <class T> bool read_record(Reader &r, T &out) {
  const auto fields = Record<T>::fields();
  constexpr std::size_t n = std::tuple_size_v<std::remove_const_t<decltype(fields)>>;
  const int c = r.peek();
  if (c == '{') {
    if (!r.begin_object()) return false;
    std::array<bool, n> seen{};
    std::string_view key;
    while (r.next_key(key)) {
      bool ok = true;
      if (!detail::read_known_key(r, out, fields, seen, key, ok)) {
        ok = r.expect_colon() && r.skip_value();
      }
      if (!ok) {
        r.place_failure('}');
        return false;
      }
    }
    if (!r.ok()) return false;
    const std::size_t close = r.last_offset();
    bool ok = true;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      auto one = [&](const auto &f, bool was_seen) {
        if (was_seen) return true;
        if (f.presence == Presence::required) return r.fail(messages::missing_field(f.key), close);
        detail::default_field(out, f);
        return true;
      };
      ok = (one(std::get<I>(fields), seen[I]) && ...);
    }
    (std::make_index_sequence<n>{});
    return ok;
  }
  if (c == '[') {
    if (!r.begin_array()) return false;
    bool ended = false;
    std::size_t close = 0;
    bool ok = true;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      auto one = [&](const auto &f, std::size_t index) {
        if (!ended && !r.next_element()) {
          if (!r.ok()) return false;
          ended = true;
          close = r.last_offset();
        }
        if (!ended) return detail::read_field(r, out, f);
        if (f.presence != Presence::defaulted)
          return r.fail(messages::invalid_length(index, Record<T>::name, n), close);
        detail::default_field(out, f);
        return true;
      };
      ok = (one(std::get<I>(fields), I) && ...);
    }
    (std::make_index_sequence<n>{});
    if (!ok) {
      r.place_failure(']');
      return false;
    }
    return ended || r.end_record_array();
  }
  return r.fail_invalid_type(record_phrase<T>());
}

template <class T> void write_record(Writer &w, const T &value) {
  const auto fields = Record<T>::fields();
  w.begin_object();
  std::apply([&](const auto &...f) { (detail::write_field(w, value, f), ...); }, fields);
  w.end_object();
}

// Reads one value of type T at the reader's position.
template <class T> bool read(Reader &r, T &out) {
  if constexpr (CodecFor<T, T>) {
    return Codec<T>::read(r, out);
  } else if constexpr (std::is_same_v<T, Value>) {
    return r.read_value(out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return r.read_string(out);
  } else if constexpr (std::is_same_v<T, bool>) {
    return r.read_bool(out);
  } else if constexpr (std::is_integral_v<T>) {
    return r.read_integer(out);
  } else if constexpr (std::is_same_v<T, double>) {
    return r.read_double(out);
  } else if constexpr (detail::is_optional<T>::value) {
    if (r.peek() == 'n') {
      if (!r.read_null()) return false;
      out.reset();
      return true;
    }
    if (!out) out.emplace();
    return read(r, *out);
  } else if constexpr (detail::is_vector<T>::value) {
    return read_sequence(r, out);
  } else if constexpr (detail::is_string_map<T>::value) {
    return read_map(r, out);
  } else if constexpr (HasEnum<T>) {
    return read_enum(r, out);
  } else if constexpr (HasRecord<T>) {
    return read_record(r, out);
  } else {
    static_assert(detail::dependent_false<T>, "no JSON form declared for this type");
  }
}

// Writes one value of type T: records as objects in declaration order, optionals without a value
// as null, enumerations as their names.
template <class T> void write(Writer &w, const T &value) {
  if constexpr (CodecFor<T, T>) {
    Codec<T>::write(w, value);
  } else if constexpr (std::is_same_v<T, Value>) {
    w.value(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.string(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(value);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    w.unsigned_integer(value);
  } else if constexpr (std::is_integral_v<T>) {
    w.signed_integer(value);
  } else if constexpr (std::is_same_v<T, double>) {
    w.number(value);
  } else if constexpr (detail::is_optional<T>::value) {
    if (value) {
      write(w, *value);
    } else {
      w.null();
    }
  } else if constexpr (detail::is_vector<T>::value) {
    w.begin_array();
    for (const auto &e : value)
      write(w, e);
    w.end_array();
  } else if constexpr (detail::is_string_map<T>::value) {
    w.begin_object();
    for (const auto &[k, v] : value) {
      w.key(k);
      write(w, v);
    }
    w.end_object();
  } else if constexpr (HasEnum<T>) {
    w.string(Enum<T>::names[static_cast<std::size_t>(value)]);
  } else if constexpr (HasRecord<T>) {
    write_record(w, value);
  } else {
    static_assert(detail::dependent_false<T>, "no JSON form declared for this type");
  }
}

} // namespace corvane::json
