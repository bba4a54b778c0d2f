/*
 * Turns entities into row values plus JSON text, rebuilds entities from that text, and makes the
 * record of a parsed file. A compile-time description of each record, a tuple of keys and member
 * pointers, drives both directions, so writer and reader agree on the keys. Writing runs from
 * to_db_fields through write_record to the write_member overload for each member's type. Reading
 * runs from data_to_entity through a table of decoders to read_struct, which fills a record with
 * the matching read_value overloads. A fault on either path ends the work at once and comes back
 * as the Result's error.
 */
#include "core/model/entity.hpp"
#include "core/utils/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/model/json_text.hpp"
#include "core/utils/security.hpp"

namespace larkspindle::model {

namespace {

using json_text::Reader;

// ---- record descriptions: each field's key and member, in declaration order ----

template <class R, class T>
struct Field {
  std::string_view key;
  T R::*member;
  bool defaulted;  // a missing key leaves the empty value instead of failing
};

// Deduces R and T from the member pointer, so the descriptions below need not spell out the types.
// A field is required or optional by its type unless `defaulted` is passed as true.
template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member, bool defaulted = false) {
  return {key, member, defaulted};
}

// Puts a kind's own fields between the six leading ones and the two times. The order matters:
// read_array takes elements by position in this tuple, so moving an entry changes which element
// fills which member. Macro, with one field of its own, comes to 9 fields.
template <class R>
constexpr auto with_common(auto... kind) {
  return std::tuple{field("id", &R::id),
                    field("name", &R::name),
                    field("file_path", &R::file_path),
                    field("body", &R::body),
                    field("location", &R::location),
                    field("language", &R::language),
                    kind...,
                    field("created_at", &R::created_at),
                    field("updated_at", &R::updated_at)};
}

// Declared without a body, so using a record that has no description fails to compile.
template <class R>
struct Spec;

// The record's name is kept as text for the length and type errors of the reader. An empty
// argument list is allowed, as for Namespace, which then has just the 8 common fields.
#define LS_RECORD(R, ...)                                       \
  template <>                                                   \
  struct Spec<R> {                                              \
    static constexpr std::string_view name = #R;                \
    static constexpr auto fields = with_common<R>(__VA_ARGS__); \
  };

// Written out by hand because a location has none of the common fields that LS_RECORD adds.
template <>
struct Spec<SourceLocation> {
  static constexpr std::string_view name = "SourceLocation";
  static constexpr auto fields = std::tuple{
      field("start_line", &SourceLocation::start_line), field("end_line", &SourceLocation::end_line),
      field("start_column", &SourceLocation::start_column), field("end_column", &SourceLocation::end_column)};
};

// The `true` on decorators lets text without that key load with an empty list. A key need not
// equal the member's name: Component's template_ is stored as "template". Changing a key here
// changes both what is written and what can be read back.
LS_RECORD(Function, field("parent_function", &Function::parent_function),
          field("parent_class", &Function::parent_class), field("parameters", &Function::parameters),
          field("return_type", &Function::return_type), field("modifiers", &Function::modifiers),
          field("access_modifiers", &Function::access_modifiers), field("docstring", &Function::docstring),
          field("decorators", &Function::decorators, true))
LS_RECORD(Struct, field("fields", &Struct::fields), field("methods", &Struct::methods),
          field("docstring", &Struct::docstring))
LS_RECORD(Enum, field("variants", &Enum::variants), field("parent_class", &Enum::parent_class),
          field("backed_type", &Enum::backed_type), field("implements", &Enum::implements),
          field("methods", &Enum::methods), field("docstring", &Enum::docstring))
LS_RECORD(Interface, field("methods", &Interface::methods), field("properties", &Interface::properties),
          field("extends", &Interface::extends), field("docstring", &Interface::docstring))
LS_RECORD(Module, field("exports", &Module::exports), field("imports", &Module::imports))
LS_RECORD(Class, field("fields", &Class::fields), field("methods", &Class::methods), field("extends", &Class::extends),
          field("implements", &Class::implements), field("constants", &Class::constants),
          field("access_modifiers", &Class::access_modifiers), field("docstring", &Class::docstring),
          field("decorators", &Class::decorators, true))
LS_RECORD(Async, field("async_type", &Async::async_type), field("parent_function", &Async::parent_function))
LS_RECORD(Guard, field("guard_type", &Guard::guard_type), field("target", &Guard::target),
          field("target_type", &Guard::target_type), field("constraint_type", &Guard::constraint_type),
          field("type_parameter", &Guard::type_parameter), field("bounds", &Guard::bounds))
LS_RECORD(Macro, field("docstring", &Macro::docstring))
LS_RECORD(Trait, field("methods", &Trait::methods), field("associated_types", &Trait::associated_types),
          field("docstring", &Trait::docstring))
LS_RECORD(Union, field("members", &Union::members), field("docstring", &Union::docstring))
LS_RECORD(Contract, field("functions", &Contract::functions), field("events", &Contract::events),
          field("modifiers", &Contract::modifiers), field("state_variables", &Contract::state_variables),
          field("docstring", &Contract::docstring))
LS_RECORD(Protocol, field("methods", &Protocol::methods), field("associated_types", &Protocol::associated_types),
          field("requirements", &Protocol::requirements), field("docstring", &Protocol::docstring))
LS_RECORD(Reactive, field("reactive_type", &Reactive::reactive_type), field("bindings", &Reactive::bindings),
          field("parent_function", &Reactive::parent_function))
LS_RECORD(Component, field("props", &Component::props), field("methods", &Component::methods),
          field("template", &Component::template_), field("docstring", &Component::docstring))
LS_RECORD(Decorator, field("decorator_type", &Decorator::decorator_type), field("target", &Decorator::target),
          field("parameters", &Decorator::parameters))
LS_RECORD(Directive, field("directive_type", &Directive::directive_type), field("target", &Directive::target),
          field("parameters", &Directive::parameters))
LS_RECORD(Extension, field("extended_type", &Extension::extended_type), field("methods", &Extension::methods),
          field("docstring", &Extension::docstring))
LS_RECORD(Store, field("state", &Store::state), field("getters", &Store::getters),
          field("mutations", &Store::mutations), field("actions", &Store::actions), field("modules", &Store::modules))
LS_RECORD(Namespace)
LS_RECORD(Constant, field("value", &Constant::value), field("constant_type", &Constant::constant_type),
          field("docstring", &Constant::docstring))
LS_RECORD(TypeAlias, field("aliased_type", &TypeAlias::aliased_type), field("docstring", &TypeAlias::docstring))
LS_RECORD(Generic, field("constraints", &Generic::constraints), field("parent_entity", &Generic::parent_entity),
          field("implements", &Generic::implements), field("extends", &Generic::extends),
          field("properties", &Generic::properties), field("traits", &Generic::traits),
          field("docstring", &Generic::docstring))
LS_RECORD(Documentation, field("doc_type", &Documentation::doc_type),
          field("associated_entity", &Documentation::associated_entity),
          field("associated_entity_type", &Documentation::associated_entity_type))

#undef LS_RECORD

// The record that a kind carries.
template <class T>
struct RecordOf {
  using type = T;
};
// Table has no description of its own; it is written and read through that of its base, Class.
template <>
struct RecordOf<Table> {
  using type = Class;
};
template <>
struct RecordOf<Index> {
  using type = Class;
};
template <>
struct RecordOf<Section> {
  using type = Documentation;
};

// Tells the missing-key check in read_object which members may be absent.
template <class T>
constexpr bool is_optional = false;
template <class T>
constexpr bool is_optional<std::optional<T>> = true;

template <class R>
constexpr std::size_t field_count = std::tuple_size_v<std::remove_const_t<decltype(Spec<R>::fields)>>;

// ---- writing: the text straight from the record, members in key order as a sorted-key writer
// puts them (no JSON tree per record) ----

template <class R>
constexpr auto field_keys() {
  return std::apply([](const auto&... f) { return std::array<std::string_view, field_count<R>>{f.key...}; },
                    Spec<R>::fields);
}

// Gives the declaration index of each field in ascending key order. SourceLocation declares
// start_line, end_line, start_column, end_column as 0 to 3; sorted by key they are end_column,
// end_line, start_column, start_line, so the result is {3, 1, 2, 0}.
template <class R>
constexpr auto key_order() {
  constexpr std::size_t n = field_count<R>;
  constexpr auto keys = field_keys<R>();
  std::array<std::size_t, n> order{};
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  return order;
}

// Declared early because the two call each other: write_record calls write_member for each field,
// and write_member for a location calls write_record.
template <class R>
Result<void> write_record(std::string& out, const R& record);

Result<void> write_member(std::string& out, const std::string& v) { return json_text::write_string(out, v); }
template <class Int>
void write_integer(std::string& out, Int v) {
  // The longest 64-bit integer takes 20 characters, sign included, so to_chars has room and its
  // error code needs no check.
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}

Result<void> write_member(std::string& out, std::uint32_t v) {
  write_integer(out, v);
  return {};
}
Result<void> write_member(std::string& out, const Texts& v) {
  out += '[';
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += ',';
    LS_TRY(json_text::write_string(out, v[i]));
  }
  out += ']';
  return {};
}
Result<void> write_member(std::string& out, const Uuid& v) { return json_text::write_string(out, uuid_to_text(v)); }
// Being a plain function, this wins over the template for optionals below, so free JSON goes to
// write_value.
Result<void> write_member(std::string& out, const OptJson& v) {
  if (!v) {
    out += "null";
    return {};
  }
  return json_text::write_value(out, *v);
}
// Writes an array of nine integers; the opening bracket serves as the first separator. The default
// time, 1970-01-01 at midnight, becomes [1970,1,0,0,0,0,0,0,0].
Result<void> write_member(std::string& out, const DateTime& v) {
  char sep = '[';
  for (const std::int64_t part : v.json_fields()) {
    out += sep;
    sep = ',';
    write_integer(out, part);
  }
  out += ']';
  return {};
}
Result<void> write_member(std::string& out, const SourceLocation& v) { return write_record(out, v); }
// No value is written as null rather than leaving the key out. The overloads for strings and lists
// must stay above this template: their types belong to std, so lookup at instantiation would not
// find ones declared later in this namespace.
template <class T>
Result<void> write_member(std::string& out, const std::optional<T>& v) {
  if (!v) {
    out += "null";
    return {};
  }
  return write_member(out, *v);
}

template <class R>
Result<void> write_record(std::string& out, const R& record) {
  // Worked out once per record type at compile time, so no sorting happens while writing.
  static constexpr auto order = key_order<R>();
  Result<void> status{};
  // Writes one `"key":value` pair with the brace or comma before it. The first pair opens the
  // object, which relies on each record having at least one field.
  const auto member = [&](const auto& f, bool first) -> Result<void> {
    out += first ? "{\"" : ",\"";
    out += f.key;  // the keys are plain identifiers: nothing to escape
    out += "\":";
    return write_member(out, record.*f.member);
  };
  // Expands to one call per field in key order. The && stops at the first failure, so `status`
  // holds that error and no later member is written; `out` then keeps the partial text.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((status = member(std::get<order[I]>(Spec<R>::fields), I == 0)) && ...);
  }(std::make_index_sequence<field_count<R>>{});
  LS_TRY(std::move(status));
  out += '}';
  return {};
}

// ---- reading ----

template <class R>
Result<R> read_struct(Reader& in, int depth);

// The depth goes unused in the overloads for plain values, but they take it so that all of them
// can be called alike.
Result<void> read_value(Reader& in, std::string& out, int) {
  out = LS_TRY(in.string());
  return {};
}

// The 32-bit maximum is handed over as the limit because the result is narrowed to 32 bits here.
Result<void> read_value(Reader& in, std::uint32_t& out, int) {
  out = static_cast<std::uint32_t>(LS_TRY(in.unsigned_integer(std::numeric_limits<std::uint32_t>::max(), "u32")));
  return {};
}

Result<void> read_value(Reader& in, Texts& out, int depth) {
  if (in.peek() != '[' || in.at_end()) return std::unexpected(in.invalid_type("a sequence of strings"));
  // Checked before the bracket is consumed, so nesting stays within the reader's limit.
  if (depth >= Reader::max_depth) return std::unexpected(in.depth_exceeded());
  in.advance();
  out.clear();
  // An empty list has to be handled first, since the loop below reads an element before it looks
  // for a comma or the closing bracket.
  if (in.empty_container(']')) return {};
  do {
    out.push_back(LS_TRY(in.string()));
  } while (LS_TRY(in.next_item(']')));
  return {};
}

Result<void> read_value(Reader& in, OptJson& out, int depth) {
  Json value = LS_TRY(in.value(depth));
  // Keeps the rule that an OptJson never holds the JSON null: null in the text becomes no value.
  if (value.is_null())
    out.reset();
  else
    out = std::move(value);
  return {};
}

Result<void> read_value(Reader& in, Uuid& out, int) {
  const std::string text = LS_TRY(in.string());
  const auto id = parse_uuid(text);
  if (!id) return std::unexpected(in.error("invalid value: string is not a UUID, expected a UUID"));
  out = *id;
  return {};
}

Result<void> read_value(Reader& in, SourceLocation& out, int depth) {
  out = LS_TRY(read_struct<SourceLocation>(in, depth));
  return {};
}

Result<void> read_value(Reader& in, DateTime& out, int depth) {
  out = LS_TRY(json_text::read_date_time(in, depth));
  return {};
}

// Null clears the member. Otherwise the value is read into a local first, so `out` is left as it
// was when reading fails. OptJson does not come here, as its own overload above is preferred.
template <class T>
Result<void> read_value(Reader& in, std::optional<T>& out, int depth) {
  if (LS_TRY(in.null())) {
    out.reset();
    return {};
  }
  T value{};
  LS_TRY(read_value(in, value, depth));
  out = std::move(value);
  return {};
}

// Bridges an index known at run time to a member whose type is fixed at compile time. The fold
// steps through the fields in declaration order while `i` counts, and just the matching one reads:
// index 4 of a kind record reads `location`. `index` must be below the field count, or nothing is
// read and success is returned.
template <class R>
Result<void> read_field(Reader& in, R& record, std::size_t index, int depth) {
  Result<void> status{};
  std::size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        ((i++ == index ? (void)(status = read_value(in, record.*f.member, depth)) : void()), ...);
      },
      Spec<R>::fields);
  return status;
}

template <class R>
std::string struct_name() {
  return fmt::format("struct {}", Spec<R>::name);
}

// `found` is text because it may be a count or a phrase. A location given as two numbers reports
// "invalid length 2, expected struct SourceLocation with 4 elements".
template <class R>
Error wrong_length(Reader& in, std::string_view found) {
  return in.error(
      fmt::format("invalid length {}, expected {} with {} elements", found, struct_name<R>(), field_count<R>));
}

// Starts just after the opening brace, which read_struct has consumed. Keys may come in any order,
// and unknown ones are skipped, so text with extra keys still loads.
template <class R>
Result<R> read_object(Reader& in, int depth) {
  constexpr std::size_t n = field_count<R>;
  static constexpr auto keys = field_keys<R>();
  R record{};
  std::array<bool, n> seen{};
  if (!in.empty_container('}')) {
    do {
      if (in.peek() != '"' || in.at_end())
        return std::unexpected(in.error(in.at_end() ? "EOF while parsing an object" : "key must be a string"));
      const std::string key = LS_TRY(in.string());
      LS_TRY(in.expect(':'));
      std::size_t index = 0;
      while (index < n && keys[index] != key) ++index;
      if (index == n) {
        LS_TRY(in.skip_value());
        // In a do-while loop, `continue` jumps to the condition, so next_item still runs and moves
        // past the separator.
        continue;
      }
      // A key counts as seen even when its value is null, so a second one fails whatever the first
      // held. Unknown keys are not tracked and may repeat.
      if (seen[index]) return std::unexpected(in.error(fmt::format("duplicate field `{}`", key)));
      seen[index] = true;
      LS_TRY(read_field(in, record, index, depth + 1));
    } while (LS_TRY(in.next_item('}')));
  }
  // Reports the first absent field in declaration order, not key order: `{}` for a location gives
  // "missing field `start_line`".
  std::optional<std::string_view> missing;
  std::size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        const auto check = [&](const auto& fd) {
          using T = std::remove_cvref_t<decltype(record.*fd.member)>;
          // `defaulted` excuses an absent key only. A null for decorators still fails, because the
          // overload for Texts wants a bracket.
          if (!seen[i] && !missing && !is_optional<T> && !fd.defaulted) missing = fd.key;
          ++i;
        };
        (check(f), ...);
      },
      Spec<R>::fields);
  if (missing) return std::unexpected(in.error(fmt::format("missing field `{}`", *missing)));
  return record;
}

// Elements follow declaration order, not the key order the writer uses. Each field needs an
// element here, even optional and defaulted ones; an optional without a value is given as null.
template <class R>
Result<R> read_array(Reader& in, int depth) {
  R record{};
  Result<void> status{};
  std::size_t i = 0;
  const auto element = [&](const auto& f) -> Result<void> {
    // Before the first element the array may close at once; before later ones a separator or the
    // closing bracket must come. For [1,2] as a location, `i` reaches 2, next_item then finds the
    // end, and the error reports length 2.
    const bool more = i == 0 ? !in.empty_container(']') : LS_TRY(in.next_item(']'));
    if (!more) return std::unexpected(wrong_length<R>(in, std::to_string(i)));
    ++i;
    return read_value(in, record.*f.member, depth + 1);
  };
  std::apply([&](const auto&... f) { (void)((status = element(f)) && ...); }, Spec<R>::fields);
  LS_TRY(std::move(status));
  // All fields are filled by now, so a further item means the array is too long.
  if (LS_TRY(in.next_item(']')))
    return std::unexpected(wrong_length<R>(in, fmt::format("greater than {}", field_count<R>)));
  return record;
}

// The object form, or the positional array with one element per field.
template <class R>
Result<R> read_struct(Reader& in, int depth) {
  const char c = in.peek();
  if ((c != '{' && c != '[') || in.at_end()) return std::unexpected(in.invalid_type(struct_name<R>()));
  // Tested before descending, while `depth` is still this value's own level; the fields are read
  // at depth + 1.
  if (depth >= Reader::max_depth) return std::unexpected(in.depth_exceeded());
  // Consumes the opening bracket or brace, which both read_object and read_array expect to be
  // behind them.
  in.advance();
  return c == '{' ? read_object<R>(in, depth) : read_array<R>(in, depth);
}

// The top-level record is at depth 1, so its location is read at depth 2. The braces around the
// record serve both cases: where T is the record itself it is moved, and for Table, Index and
// Section it initialises the base. Naming T in the Entity's constructor selects the kind.
template <class T>
Result<Entity> decode(std::string_view data) {
  using R = typename RecordOf<T>::type;
  Reader in(data);
  R record = LS_TRY(read_struct<R>(in, 1));
  LS_TRY(in.finish());
  return Entity{std::in_place_type<T>, T{std::move(record)}};
}

using Decoder = Result<Entity> (*)(std::string_view);

// Slot i decodes alternative i of the variant, the same numbering as entity_type_tags, so one
// index serves both tables.
constexpr auto decoders = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<Decoder, entity_kind_count>{&decode<std::variant_alternative_t<I, EntityVariant>>...};
}
(std::make_index_sequence<entity_kind_count>{});

// `decltype(auto)` passes a returned reference through unchanged, which the accessors below depend
// on.
template <class F>
decltype(auto) visit_record(const Entity& e, F&& f) {
  return std::visit(std::forward<F>(f), static_cast<const EntityVariant&>(e));
}

}  // namespace

// The lambda states its reference return type; with a deduced one it would return a copy, and the
// accessor would refer to a dead temporary. The same holds for the other accessors. The reference
// is good only while the entity lives and keeps its current record.
const Uuid& Entity::id() const {
  return visit_record(*this, [](const auto& r) -> const Uuid& { return r.id; });
}
// Goes by the variant's index, so a Table gives "table" although its record is a Class.
std::string_view Entity::type_name() const { return entity_type_tags[index()]; }
const std::string& Entity::name() const {
  return visit_record(*this, [](const auto& r) -> const std::string& { return r.name; });
}
const std::string& Entity::file_path() const {
  return visit_record(*this, [](const auto& r) -> const std::string& { return r.file_path; });
}
const std::string& Entity::body() const {
  return visit_record(*this, [](const auto& r) -> const std::string& { return r.body; });
}
const SourceLocation& Entity::location() const {
  return visit_record(*this, [](const auto& r) -> const SourceLocation& { return r.location; });
}
const std::string& Entity::language() const {
  return visit_record(*this, [](const auto& r) -> const std::string& { return r.language; });
}
const DateTime& Entity::created_at() const {
  return visit_record(*this, [](const auto& r) -> const DateTime& { return r.created_at; });
}
const DateTime& Entity::updated_at() const {
  return visit_record(*this, [](const auto& r) -> const DateTime& { return r.updated_at; });
}

Result<EntityDbFields> Entity::to_db_fields() const {
  EntityDbFields out;
  out.data.reserve(body().size() + 512);  // the body is most of the text; one allocation for the common case
  // The cast to the carried record is what lets Table, Index and Section find a description, since
  // Spec exists for their bases only. This step is the one that can report an error, and it comes
  // before the other row values are copied.
  LS_TRY(visit_record(*this, [&](const auto& r) {
    using R = typename RecordOf<std::remove_cvref_t<decltype(r)>>::type;
    return write_record(out.data, static_cast<const R&>(r));
  }));
  // The values copied from here on are also inside `data`; data_to_entity rebuilds from `data`
  // alone, so changing a row value by itself does not change the rebuilt entity.
  const SourceLocation& loc = location();
  out.id = uuid_to_text(id());
  out.name = name();
  out.file_path = file_path();
  out.body = body();
  out.language = language();
  out.start_line = loc.start_line;
  out.end_line = loc.end_line;
  out.start_column = loc.start_column;
  out.end_column = loc.end_column;
  return out;
}

// The text does not name its kind, so the tag alone decides: the same Class text gives a Class,
// Table or Index. Tags are compared exactly, case included.
Result<Entity> data_to_entity(std::string_view type_tag, std::string_view data) {
  for (std::size_t i = 0; i < entity_type_tags.size(); ++i)
    if (entity_type_tags[i] == type_tag) return decoders[i](data);
  return std::unexpected(Error::entity_extraction(fmt::format("Unknown entity type: {}", type_tag)));
}

// "a\nb" has one break and an unfinished last line, so 2; "a\n" gives 1 and empty text 0. Counting
// is done in 64 bits and capped at 4294967295 instead of wrapping around.
std::uint32_t count_lines(std::string_view text) {
  std::uint64_t lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  if (!text.empty() && text.back() != '\n') ++lines;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(lines, std::numeric_limits<std::uint32_t>::max()));
}

// Size, line count and checksum are all taken from `text` as passed in, without any conversion;
// only the path is made valid UTF-8.
FileInfo FileInfo::for_parsed_text(std::string_view path, std::string language, std::string_view text) {
  FileInfo info;
  info.id = new_uuid_v4();
  info.path = utils::to_valid_utf8(path);
  info.language = std::move(language);
  info.size_bytes = text.size();
  info.line_count = count_lines(text);
  info.checksum = utils::hash_bytes(text);
  // This is the time of the call, not the file's own modification time. The clock is read
  // separately for each of the three times, so they need not be equal.
  info.last_modified = DateTime::now();
  info.created_at = DateTime::now();
  info.updated_at = DateTime::now();
  return info;
}

}  // namespace larkspindle::model
