// The one JSON form of the tool result records, driven by each record's field table.
//
// Writing: an object with every field in table order; an absent optional is written as null, never
// left out. Reading (for the records clients pass back): an object whose keys are looked up by name
// (unknown keys ignored), or an array of exactly the field values in table order. A field of a
// std::optional type may be missing or null; a field marked `kMayBeMissing` may be missing and then
// keeps its default; every other field is required. Faults read as the JSON reader's messages:
// "missing field `name`", "invalid type: integer `5`, expected a string", "invalid value: ...".
#pragma once

#include <fmt/format.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "lsp/client/protocol.hpp"

namespace larkspindle::lsp::tools {

using OrderedJson = nlohmann::ordered_json;
template <class T>
using ReadResult = std::expected<T, std::string>;

namespace codec {

enum class Presence : std::uint8_t { kRequired, kMayBeMissing };
inline constexpr Presence kMayBeMissing = Presence::kMayBeMissing;

template <class Owner, class Member>
struct Field {
  std::string_view key;
  Member Owner::*member;
  Presence presence = Presence::kRequired;
};

template <class Owner, class Member>
constexpr Field<Owner, Member> field(std::string_view key, Member Owner::*member,
                                     Presence presence = Presence::kRequired) {
  return {key, member, presence};
}

// A record: `static constexpr std::string_view kName` (as the reader's faults name it) and
// `static constexpr auto fields()` giving the tuple of its fields in declaration order.
template <class T>
concept Record = requires {
  { T::kName } -> std::convertible_to<std::string_view>;
  T::fields();
};

inline std::unexpected<std::string> invalid_type(const Json& value, std::string_view expected) {
  return std::unexpected(fmt::format("invalid type: {}, expected {}", describe_json_kind(value), expected));
}

template <class T>
struct Value;

template <>
struct Value<std::string> {
  static OrderedJson write(const std::string& text) { return text; }
  static ReadResult<std::string> read(const Json& v) {
    if (!v.is_string()) return invalid_type(v, "a string");
    return v.get<std::string>();
  }
};

template <>
struct Value<bool> {
  static OrderedJson write(bool flag) { return flag; }
  static ReadResult<bool> read(const Json& v) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    return v.get<bool>();
  }
};

template <>
struct Value<std::uint32_t> {
  static OrderedJson write(std::uint32_t number) { return number; }
  static ReadResult<std::uint32_t> read(const Json& v) {
    if (!v.is_number_integer()) return invalid_type(v, "u32");
    const bool negative = !v.is_number_unsigned() && v.get<std::int64_t>() < 0;
    if (negative || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(fmt::format("invalid value: {}, expected u32", describe_json_kind(v)));
    }
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  }
};

// A double is written as the shortest text that reads back as the same value; a value that is not
// finite is written as null.
template <>
struct Value<double> {
  static OrderedJson write(double number) { return std::isfinite(number) ? OrderedJson(number) : OrderedJson(nullptr); }
  static ReadResult<double> read(const Json& v) {
    if (!v.is_number()) return invalid_type(v, "f64");
    return v.get<double>();
  }
};

// Free JSON (a server's opaque `data`): any value, object keys in ascending order.
template <>
struct Value<Json> {
  static OrderedJson write(const Json& value) { return OrderedJson(value); }
  static ReadResult<Json> read(const Json& v) { return v; }
};

template <class T>
struct Value<std::optional<T>> {
  static OrderedJson write(const std::optional<T>& value) { return value ? Value<T>::write(*value) : nullptr; }
  static ReadResult<std::optional<T>> read(const Json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto read = Value<T>::read(v);
    if (!read) return std::unexpected(std::move(read.error()));
    return std::optional<T>(std::move(*read));
  }
};

// An owned, possibly absent nested record (the parent chain of a selection range); write only.
template <class T>
struct Value<std::unique_ptr<T>> {
  static OrderedJson write(const std::unique_ptr<T>& value) { return value ? Value<T>::write(*value) : nullptr; }
};

template <class T>
struct Value<std::vector<T>> {
  static OrderedJson write(const std::vector<T>& items) {
    auto out = OrderedJson::array();
    for (const auto& item : items) out.push_back(Value<T>::write(item));
    return out;
  }
  static ReadResult<std::vector<T>> read(const Json& v) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& element : v) {
      auto read = Value<T>::read(element);
      if (!read) return std::unexpected(std::move(read.error()));
      out.push_back(std::move(*read));
    }
    return out;
  }
};

// A pair is a two-element array, first then second.
template <class A, class B>
struct Value<std::pair<A, B>> {
  static OrderedJson write(const std::pair<A, B>& pair) {
    return OrderedJson::array({Value<A>::write(pair.first), Value<B>::write(pair.second)});
  }
  static ReadResult<std::pair<A, B>> read(const Json& v) {
    if (!v.is_array()) return invalid_type(v, "a tuple of size 2");
    if (v.size() != 2) return std::unexpected(fmt::format("invalid length {}, expected a tuple of size 2", v.size()));
    auto first = Value<A>::read(v[0]);
    if (!first) return std::unexpected(std::move(first.error()));
    auto second = Value<B>::read(v[1]);
    if (!second) return std::unexpected(std::move(second.error()));
    return std::pair<A, B>(std::move(*first), std::move(*second));
  }
};

template <class T>
constexpr bool kIsOptional = false;
template <class T>
constexpr bool kIsOptional<std::optional<T>> = true;

template <Record T>
struct Value<T> {
  static OrderedJson write(const T& record) {
    auto out = OrderedJson::object();
    std::apply([&](const auto&... f) { ((out[std::string(f.key)] = write_member(record.*(f.member))), ...); },
               T::fields());
    return out;
  }

  static ReadResult<T> read(const Json& v) {
    constexpr std::size_t count = std::tuple_size_v<decltype(T::fields())>;
    T record{};
    std::optional<std::string> fault;
    if (v.is_object()) {
      std::apply([&](const auto&... f) { (read_member(v, f, record, fault), ...); }, T::fields());
    } else if (v.is_array()) {
      // The last fields that may be missing may also be left off the array.
      constexpr std::size_t shortest = count - trailing_may_be_missing();
      if (v.size() < shortest || v.size() > count) {
        return std::unexpected(
            fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), T::kName, count));
      }
      std::size_t index = 0;
      std::apply(
          [&](const auto&... f) { ((index < v.size() ? read_element(v[index++], f, record, fault) : void()), ...); },
          T::fields());
    } else {
      return invalid_type(v, fmt::format("struct {}", T::kName));
    }
    if (fault) return std::unexpected(std::move(*fault));
    return record;
  }

 private:
  static constexpr std::size_t trailing_may_be_missing() {
    return std::apply(
        [](const auto&... f) {
          std::size_t trailing = 0;
          ((trailing = f.presence == Presence::kMayBeMissing ? trailing + 1 : 0), ...);
          return trailing;
        },
        T::fields());
  }

  template <class M>
  static OrderedJson write_member(const M& member) {
    return Value<M>::write(member);
  }

  template <class F>
  static void read_element(const Json& element, const F& f, T& record, std::optional<std::string>& fault) {
    if (fault) return;
    using M = std::remove_cvref_t<decltype(record.*(f.member))>;
    auto read = Value<M>::read(element);
    if (!read) {
      fault = std::move(read.error());
      return;
    }
    record.*(f.member) = std::move(*read);
  }

  template <class F>
  static void read_member(const Json& object, const F& f, T& record, std::optional<std::string>& fault) {
    if (fault) return;
    using M = std::remove_cvref_t<decltype(record.*(f.member))>;
    const auto it = object.find(std::string(f.key));
    if (it == object.end()) {
      if (!kIsOptional<M> && f.presence == Presence::kRequired) fault = fmt::format("missing field `{}`", f.key);
      return;
    }
    read_element(*it, f, record, fault);
  }
};

}  // namespace codec

// The record's JSON form, keys in field order.
template <codec::Record T>
OrderedJson to_json(const T& record) {
  return codec::Value<T>::write(record);
}

// A record read back from a client's argument, strictly.
template <codec::Record T>
ReadResult<T> from_json(const Json& value) {
  return codec::Value<T>::read(value);
}

}  // namespace larkspindle::lsp::tools
