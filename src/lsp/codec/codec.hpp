// The field-table codec: a record lists its members once, as (key, member) pairs in a static
// `fields()` next to its declaration, and every JSON form of the library reads and writes records
// through that table. The forms differ only in the choices their policy structs below make.
//
// A record has `static constexpr auto fields()` (the tuple of its fields; their order is the
// written key order and the order in which faults are found) and, if it is read, a
// `static constexpr std::string_view kName` as the faults name it. A record with a `kKind` carries
// that text in its `kind` member. A member that is a std::optional or a pointer may be missing; a
// field marked `kMayBeMissing` may be missing and then keeps its default; every other field is
// required. Unknown keys are ignored. Faults read as the JSON reader's messages: "missing field
// `name`", "invalid type: integer `5`, expected a string", "invalid value: ...".
#pragma once

#include <fmt/format.h>

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "lsp/codec/json_kind.hpp"

namespace larkspindle::lsp::codec {

template <class T>
using Read = std::expected<T, std::string>;

// What a member given as null stands for.
enum class NullMember : std::uint8_t {
  kMissing,        // as if the member were not there
  kEmptyOptional,  // an empty optional; for any other member, a value of the wrong type
  kValue,          // a value like any other, which only free JSON takes
};

// The tool result records (results/records.hpp, architecture/records.hpp): keys in table order, an
// absent optional written as null. Read (for the records clients pass back) from an object, or
// from an array of exactly the field values in table order.
struct ToolForm {
  using Out = nlohmann::ordered_json;
  static constexpr bool kWritesAbsentAsNull = true;
  static constexpr NullMember kNull = NullMember::kEmptyOptional;
  static constexpr bool kReadsArrays = true;
  static constexpr bool kRangeFaultIsTypeFault = false;
  static std::string describe(const Json& v) { return describe_json_kind(v); }
};

// The protocol's messages (client/types.hpp): keys sorted, an absent optional left out.
struct WireForm {
  using Out = Json;
  static constexpr bool kWritesAbsentAsNull = false;
  static constexpr NullMember kNull = NullMember::kMissing;
  static constexpr bool kReadsArrays = false;
  static constexpr bool kRangeFaultIsTypeFault = true;
  static std::string describe(const Json& v) { return describe_json_kind(v); }
};

// The compiled-in server catalogue (manager/registry.hpp), read only. A found text is quoted as
// it is, unescaped.
struct CatalogueForm {
  using Out = Json;
  static constexpr bool kWritesAbsentAsNull = true;
  static constexpr NullMember kNull = NullMember::kValue;
  static constexpr bool kReadsArrays = false;
  static constexpr bool kRangeFaultIsTypeFault = false;
  static std::string describe(const Json& v) {
    if (v.is_string()) return fmt::format("string \"{}\"", v.get_ref<const std::string&>());
    return describe_json_kind(v);
  }
};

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

template <class T>
concept Record = requires {
  T::fields();
};

// Whether `key` is one of the record's keys.
template <Record T>
constexpr bool has_key(std::string_view key) {
  return std::apply([&](const auto&... f) { return ((f.key == key) || ...); }, T::fields());
}

template <class Form>
std::unexpected<std::string> invalid_type(const Json& v, std::string_view expected) {
  return std::unexpected(fmt::format("invalid type: {}, expected {}", Form::describe(v), expected));
}

template <class T>
inline constexpr bool kMayBeAbsent = false;
template <class T>
inline constexpr bool kMayBeAbsent<std::optional<T>> = true;
template <class T>
inline constexpr bool kMayBeAbsent<std::shared_ptr<T>> = true;
template <class T>
inline constexpr bool kMayBeAbsent<std::unique_ptr<T>> = true;

template <class Form, class T>
struct Value;

template <class Form>
struct Value<Form, std::string> {
  static typename Form::Out write(const std::string& text) { return text; }
  static Read<std::string> read(const Json& v) {
    if (!v.is_string()) return invalid_type<Form>(v, "a string");
    return v.get<std::string>();
  }
};

template <class Form>
struct Value<Form, bool> {
  static typename Form::Out write(bool flag) { return flag; }
  static Read<bool> read(const Json& v) {
    if (!v.is_boolean()) return invalid_type<Form>(v, "a boolean");
    return v.get<bool>();
  }
};

template <class U>
constexpr std::string_view kUnsignedName = sizeof(U) == 4 ? "u32" : "u64";

// Values built in-process hold non-negative integers as signed ones; both forms are read.
template <class Form, class U>
requires std::same_as<U, std::uint32_t> || std::same_as<U, std::uint64_t>
struct Value<Form, U> {
  static typename Form::Out write(U number) { return number; }
  static Read<U> read(const Json& v) {
    if (!v.is_number_integer()) return invalid_type<Form>(v, kUnsignedName<U>);
    const bool negative = !v.is_number_unsigned() && v.get<std::int64_t>() < 0;
    if (negative || v.get<std::uint64_t>() > std::numeric_limits<U>::max()) {
      if constexpr (Form::kRangeFaultIsTypeFault) return invalid_type<Form>(v, kUnsignedName<U>);
      return std::unexpected(fmt::format("invalid value: {}, expected {}", Form::describe(v), kUnsignedName<U>));
    }
    return static_cast<U>(v.get<std::uint64_t>());
  }
};

template <class Form>
struct Value<Form, std::int32_t> {
  static typename Form::Out write(std::int32_t number) { return number; }
  static Read<std::int32_t> read(const Json& v) {
    if (!v.is_number_integer()) return invalid_type<Form>(v, "i32");
    return static_cast<std::int32_t>(v.get<std::int64_t>());
  }
};

// A double is written as the shortest text that reads back as the same value; a value that is not
// finite is written as null.
template <class Form>
struct Value<Form, double> {
  static typename Form::Out write(double number) {
    return std::isfinite(number) ? typename Form::Out(number) : typename Form::Out(nullptr);
  }
  static Read<double> read(const Json& v) {
    if (!v.is_number()) return invalid_type<Form>(v, "f64");
    return v.get<double>();
  }
};

// Free JSON (a server's opaque `data`): any value, kept as it is.
template <class Form>
struct Value<Form, Json> {
  static typename Form::Out write(const Json& value) { return typename Form::Out(value); }
  static Read<Json> read(const Json& v) { return v; }
};

template <class Form, class T>
struct Value<Form, std::optional<T>> {
  static typename Form::Out write(const std::optional<T>& value) {
    return value ? Value<Form, T>::write(*value) : nullptr;
  }
  static Read<std::optional<T>> read(const Json& v) {
    if (Form::kNull != NullMember::kValue && v.is_null()) return std::optional<T>{};
    auto read = Value<Form, T>::read(v);
    if (!read) return std::unexpected(std::move(read.error()));
    return std::optional<T>(std::move(*read));
  }
};

template <class Form, class T>
struct Value<Form, std::shared_ptr<T>> {
  static typename Form::Out write(const std::shared_ptr<T>& value) {
    return value ? Value<Form, T>::write(*value) : nullptr;
  }
  static Read<std::shared_ptr<T>> read(const Json& v) {
    auto read = Value<Form, T>::read(v);
    if (!read) return std::unexpected(std::move(read.error()));
    return std::make_shared<T>(std::move(*read));
  }
};

// An owned, possibly absent nested record (the parent chain of a selection range); write only.
template <class Form, class T>
struct Value<Form, std::unique_ptr<T>> {
  static typename Form::Out write(const std::unique_ptr<T>& value) {
    return value ? Value<Form, T>::write(*value) : nullptr;
  }
};

template <class Form, class T>
struct Value<Form, std::vector<T>> {
  static typename Form::Out write(const std::vector<T>& items) {
    auto out = Form::Out::array();
    for (const auto& item : items) out.push_back(Value<Form, T>::write(item));
    return out;
  }
  static Read<std::vector<T>> read(const Json& v) {
    if (!v.is_array()) return invalid_type<Form>(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& element : v) {
      auto read = Value<Form, T>::read(element);
      if (!read) return std::unexpected(std::move(read.error()));
      out.push_back(std::move(*read));
    }
    return out;
  }
};

// A pair is a two-element array, first then second.
template <class Form, class A, class B>
struct Value<Form, std::pair<A, B>> {
  static typename Form::Out write(const std::pair<A, B>& pair) {
    return Form::Out::array({Value<Form, A>::write(pair.first), Value<Form, B>::write(pair.second)});
  }
  static Read<std::pair<A, B>> read(const Json& v) {
    if (!v.is_array()) return invalid_type<Form>(v, "a tuple of size 2");
    if (v.size() != 2) return std::unexpected(fmt::format("invalid length {}, expected a tuple of size 2", v.size()));
    auto first = Value<Form, A>::read(v[0]);
    if (!first) return std::unexpected(std::move(first.error()));
    auto second = Value<Form, B>::read(v[1]);
    if (!second) return std::unexpected(std::move(second.error()));
    return std::pair<A, B>(std::move(*first), std::move(*second));
  }
};

// An object keyed by text, read in the JSON object's key order.
template <class Form, class Map>
struct MapValue {
  using T = typename Map::mapped_type;
  static typename Form::Out write(const Map& values) {
    auto out = Form::Out::object();
    for (const auto& [key, value] : values) out[key] = Value<Form, T>::write(value);
    return out;
  }
  static Read<Map> read(const Json& v) {
    if (!v.is_object()) return invalid_type<Form>(v, "a map");
    Map out;
    for (const auto& [key, item] : v.items()) {
      auto read = Value<Form, T>::read(item);
      if (!read) return std::unexpected(std::move(read.error()));
      out.insert_or_assign(key, std::move(*read));
    }
    return out;
  }
};

template <class Form, class T>
struct Value<Form, std::map<std::string, T>> : MapValue<Form, std::map<std::string, T>> {};
template <class Form, class T>
struct Value<Form, std::unordered_map<std::string, T>> : MapValue<Form, std::unordered_map<std::string, T>> {};

// The first alternative that reads wins.
template <class Form, class... Ts>
struct Value<Form, std::variant<Ts...>> {
  static typename Form::Out write(const std::variant<Ts...>& value) {
    return std::visit(
        [](const auto& alternative) { return Value<Form, std::decay_t<decltype(alternative)>>::write(alternative); },
        value);
  }
  static Read<std::variant<Ts...>> read(const Json& v) {
    std::optional<std::variant<Ts...>> out;
    ((out || (try_read<Ts>(v, out), false)), ...);
    if (!out) return std::unexpected("data did not match any variant of untagged enum");
    return std::move(*out);
  }

 private:
  template <class T>
  static void try_read(const Json& v, std::optional<std::variant<Ts...>>& out) {
    if (auto read = Value<Form, T>::read(v)) out.emplace(std::in_place_type<T>, std::move(*read));
  }
};

template <class Form, Record T>
struct Value<Form, T> {
  static typename Form::Out write(const T& record) {
    auto out = Form::Out::object();
    if constexpr (requires { T::kKind; }) out["kind"] = T::kKind;
    std::apply([&](const auto&... f) { (write_field(out, record, f), ...); }, T::fields());
    return out;
  }

  static Read<T> read(const Json& v) {
    T record{};
    std::optional<std::string> fault;
    if (v.is_object()) {
      const auto& object = v.get_ref<const Json::object_t&>();
      if constexpr (requires { T::kKind; }) {
        const auto kind = object.find("kind");
        if (kind == object.end() || !kind->second.is_string() ||
            kind->second.get_ref<const std::string&>() != T::kKind) {
          return std::unexpected(fmt::format("expected `kind` \"{}\" in struct {}", T::kKind, T::kName));
        }
      }
      std::apply([&](const auto&... f) { (read_member(object, f, record, fault), ...); }, T::fields());
    } else if (Form::kReadsArrays && v.is_array()) {
      // The last fields that may be missing may also be left off the array.
      constexpr std::size_t count = std::tuple_size_v<decltype(T::fields())>;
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
      return invalid_type<Form>(v, fmt::format("struct {}", T::kName));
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

  template <class F>
  static void write_field(typename Form::Out& out, const T& record, const F& f) {
    const auto& member = record.*(f.member);
    using M = std::remove_cvref_t<decltype(member)>;
    if constexpr (kMayBeAbsent<M> && !Form::kWritesAbsentAsNull) {
      if (!member) return;
    }
    out[std::string(f.key)] = Value<Form, M>::write(member);
  }

  template <class F>
  static void read_element(const Json& element, const F& f, T& record, std::optional<std::string>& fault) {
    if (fault) return;
    using M = std::remove_cvref_t<decltype(record.*(f.member))>;
    auto read = Value<Form, M>::read(element);
    if (!read) {
      fault = std::move(read.error());
      return;
    }
    record.*(f.member) = std::move(*read);
  }

  template <class F>
  static void read_member(const Json::object_t& object, const F& f, T& record, std::optional<std::string>& fault) {
    if (fault) return;
    using M = std::remove_cvref_t<decltype(record.*(f.member))>;
    const auto it = object.find(f.key);
    if (it == object.end() || (Form::kNull == NullMember::kMissing && it->second.is_null())) {
      if (!kMayBeAbsent<M> && f.presence == Presence::kRequired) fault = fmt::format("missing field `{}`", f.key);
      return;
    }
    read_element(it->second, f, record, fault);
  }
};

template <class Form, Record T>
typename Form::Out write(const T& record) {
  return Value<Form, T>::write(record);
}

template <class Form, Record T>
Read<T> read(const Json& value) {
  return Value<Form, T>::read(value);
}

}  // namespace larkspindle::lsp::codec

namespace larkspindle::lsp::tools {

using OrderedJson = nlohmann::ordered_json;
template <class T>
using ReadResult = lsp::codec::Read<T>;

// The tool records' form, under the names the tool records and the tool frame use.
namespace codec {
using lsp::codec::field;
using lsp::codec::kMayBeMissing;
using lsp::codec::Record;
template <class T>
using Value = lsp::codec::Value<lsp::codec::ToolForm, T>;
}  // namespace codec

// A tool record's JSON form, keys in field order.
template <codec::Record T>
OrderedJson to_json(const T& record) {
  return codec::Value<T>::write(record);
}

// A JSON array of the records, in order.
template <codec::Record T>
OrderedJson to_json(const std::vector<T>& records) {
  return codec::Value<std::vector<T>>::write(records);
}

// A tool record read back from a client's argument, strictly.
template <codec::Record T>
ReadResult<T> from_json(const Json& value) {
  return codec::Value<T>::read(value);
}

}  // namespace larkspindle::lsp::tools
