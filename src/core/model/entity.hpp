// The code entity model: 26 entity kinds carried by 24 kind records, the per-file record, and the
// storage form (scalar row values plus the compact `data` JSON text) with its strict reader.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/model/date_time.hpp"
#include "core/model/ids.hpp"

namespace larkspindle::model {

using Json = nlohmann::json;  // keys kept in ascending byte order
using OptText = std::optional<std::string>;
using Texts = std::vector<std::string>;
using OptTexts = std::optional<Texts>;
using OptJson = std::optional<Json>;  // never holds the JSON null: null means none

struct SourceLocation {
  std::uint32_t start_line = 0;    // from 1
  std::uint32_t end_line = 0;      // from 1
  std::uint32_t start_column = 0;  // byte column from 0
  std::uint32_t end_column = 0;    // byte column from 0

  bool operator==(const SourceLocation&) const = default;
};

// Every record starts with these six fields and ends with the two times.
#define LARKSPINDLE_ENTITY_HEAD \
  Uuid id{};                    \
  std::string name;             \
  std::string file_path;        \
  std::string body;             \
  SourceLocation location;      \
  std::string language;
#define LARKSPINDLE_ENTITY_TAIL \
  DateTime created_at;          \
  DateTime updated_at;

struct Function {
  LARKSPINDLE_ENTITY_HEAD
  OptText parent_function;
  OptText parent_class;
  OptText parameters;
  OptText return_type;
  OptText modifiers;         // joined by ", "
  OptText access_modifiers;  // joined by ", "
  OptText docstring;
  Texts decorators;  // never none; an absent key reads as empty
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Function&) const = default;
};

struct Struct {
  LARKSPINDLE_ENTITY_HEAD
  OptJson fields;
  OptTexts methods;
  OptText docstring;
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Struct&) const = default;
};

struct Enum {
  LARKSPINDLE_ENTITY_HEAD
  OptJson variants;
  OptText parent_class;
  OptText backed_type;
  OptText implements;
  OptTexts methods;
  OptText docstring;
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Enum&) const = default;
};

struct Interface {
  LARKSPINDLE_ENTITY_HEAD
  OptTexts methods;
  OptJson properties;
  OptTexts extends;
  OptText docstring;
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Interface&) const = default;
};

struct Module {
  LARKSPINDLE_ENTITY_HEAD
  OptJson exports;
  OptTexts imports;
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Module&) const = default;
};

// Carried by the kinds class, table and index.
struct Class {
  LARKSPINDLE_ENTITY_HEAD
  OptJson fields;
  OptTexts methods;
  OptText extends;
  OptText implements;
  OptText constants;
  OptText access_modifiers;  // joined by ", "
  OptText docstring;
  Texts decorators;  // never none; an absent key reads as empty
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Class&) const = default;
};

struct Async {
  LARKSPINDLE_ENTITY_HEAD
  OptText async_type;
  OptText parent_function;
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Async&) const = default;
};

struct Guard {
  LARKSPINDLE_ENTITY_HEAD
  OptText guard_type;
  OptText target;
  OptText target_type;
  OptText constraint_type;
  OptText type_parameter;
  OptJson bounds;
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Guard&) const = default;
};

struct Macro {
  LARKSPINDLE_ENTITY_HEAD
  OptText docstring;
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Macro&) const = default;
};

struct Trait {
  LARKSPINDLE_ENTITY_HEAD
  OptTexts methods;
  OptJson associated_types;
  OptText docstring;
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Trait&) const = default;
};

struct Union {
  LARKSPINDLE_ENTITY_HEAD
  Texts members;  // required
  OptText docstring;
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Union&) const = default;
};

struct Contract {
  LARKSPINDLE_ENTITY_HEAD
  OptJson functions;
  OptTexts events;
  OptTexts modifiers;
  OptJson state_variables;
  OptText docstring;
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Contract&) const = default;
};

struct Protocol {
  LARKSPINDLE_ENTITY_HEAD
  OptTexts methods;
  OptJson associated_types;
  OptTexts requirements;
  OptText docstring;
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Protocol&) const = default;
};

struct Reactive {
  LARKSPINDLE_ENTITY_HEAD
  OptText reactive_type;
  OptJson bindings;
  OptText parent_function;
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Reactive&) const = default;
};

struct Component {
  LARKSPINDLE_ENTITY_HEAD
  OptJson props;
  OptTexts methods;
  OptText template_;  // stored as "template"; the word is reserved in C++
  OptText docstring;
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Component&) const = default;
};

struct Decorator {
  LARKSPINDLE_ENTITY_HEAD
  OptText decorator_type;
  OptText target;
  OptJson parameters;
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Decorator&) const = default;
};

struct Directive {
  LARKSPINDLE_ENTITY_HEAD
  OptText directive_type;
  OptText target;
  OptJson parameters;
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Directive&) const = default;
};

struct Extension {
  LARKSPINDLE_ENTITY_HEAD
  OptText extended_type;
  OptTexts methods;
  OptText docstring;
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Extension&) const = default;
};

struct Store {
  LARKSPINDLE_ENTITY_HEAD
  OptJson state;
  OptJson getters;
  OptJson mutations;
  OptJson actions;
  OptJson modules;
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Store&) const = default;
};

struct Namespace {
  LARKSPINDLE_ENTITY_HEAD
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Namespace&) const = default;
};

struct Constant {
  LARKSPINDLE_ENTITY_HEAD
  OptText value;
  OptText constant_type;
  OptText docstring;
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Constant&) const = default;
};

struct TypeAlias {
  LARKSPINDLE_ENTITY_HEAD
  std::string aliased_type;  // required
  OptText docstring;
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const TypeAlias&) const = default;
};

struct Generic {
  LARKSPINDLE_ENTITY_HEAD
  OptJson constraints;
  OptText parent_entity;
  OptJson implements;
  OptJson extends;
  OptJson properties;
  OptTexts traits;
  OptText docstring;
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Generic&) const = default;
};

// Carried by the kind section ("section" for a heading section of a prose file).
struct Documentation {
  LARKSPINDLE_ENTITY_HEAD
  OptText doc_type;
  OptText associated_entity;
  OptText associated_entity_type;
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Documentation&) const = default;
};

#undef LARKSPINDLE_ENTITY_HEAD
#undef LARKSPINDLE_ENTITY_TAIL

// The three kinds that share another kind's record: distinct types so that the variant below
// keeps them apart, with the record's fields inherited whole. Build one with Table{class_record}.
struct Table : Class {
  bool operator==(const Table&) const = default;
};
struct Index : Class {
  bool operator==(const Index&) const = default;
};
struct Section : Documentation {
  bool operator==(const Section&) const = default;
};

// Alternatives in the fixed order of the stored type tags.
using EntityVariant = std::variant<Function, Class, Struct, Table, Enum, Interface, Trait, Module, Namespace, Constant,
                                   TypeAlias, Union, Macro, Component, Contract, Extension, Protocol, Generic, Guard,
                                   Directive, Reactive, Store, Decorator, Async, Section, Index>;

inline constexpr std::size_t entity_kind_count = 26;

// The stored type tags, by variant index.
inline constexpr std::array<std::string_view, entity_kind_count> entity_type_tags = {
    "function", "class",      "struct",   "table", "enum",      "interface", "trait",     "module",   "namespace",
    "constant", "type_alias", "union",    "macro", "component", "contract",  "extension", "protocol", "generic",
    "guard",    "directive",  "reactive", "store", "decorator", "async",     "section",   "index"};

// The row values of a stored entity, apart from the type tag, name tokens and write time that the
// database layer adds.
struct EntityDbFields {
  std::string id;  // 36-character lower-case text
  std::string name;
  std::string file_path;
  std::string body;
  std::string language;
  std::uint32_t start_line = 0;
  std::uint32_t end_line = 0;
  std::uint32_t start_column = 0;
  std::uint32_t end_column = 0;
  std::string data;  // the whole record as compact JSON text, keys in byte order
};

// An entity: one of the 26 kinds with its record. Use std::visit / std::get_if for the record;
// every record has the common fields (id, name, file_path, body, location, language, created_at,
// updated_at) under the same names.
struct Entity : EntityVariant {
  using EntityVariant::EntityVariant;
  using EntityVariant::operator=;

  const Uuid& id() const;
  // The stored type tag of the kind ("table" for a Table, never the record's name).
  std::string_view type_name() const;

  const std::string& name() const;
  const std::string& file_path() const;
  const std::string& body() const;
  const SourceLocation& location() const;
  const std::string& language() const;
  const DateTime& created_at() const;
  const DateTime& updated_at() const;

  // Fails only with Error::Serialization: for text that is not valid UTF-8, or a free JSON value
  // holding a number that is not finite or binary data, none of which has a JSON text form.
  Result<EntityDbFields> to_db_fields() const;

  bool operator==(const Entity& other) const {
    return static_cast<const EntityVariant&>(*this) == static_cast<const EntityVariant&>(other);
  }
};

// Rebuilds an entity from its stored type tag and `data` text. An unknown tag fails with
// Error::EntityExtraction "Unknown entity type: {tag}"; any fault in `data` with
// Error::Serialization naming the problem and where reading stopped.
Result<Entity> data_to_entity(std::string_view type_tag, std::string_view data);

// The record of one parsed file.
struct FileInfo {
  Uuid id{};  // random, new at each parse
  std::string path;
  std::string language;
  std::uint64_t size_bytes = 0;
  std::uint32_t line_count = 0;
  std::string checksum;  // XXH3-64, 16 lower-case hex digits
  DateTime last_modified;
  DateTime created_at;
  DateTime updated_at;

  bool operator==(const FileInfo&) const = default;

  // Builds the record for `text` parsed now; bytes of `path` that are not UTF-8 become U+FFFD.
  static FileInfo for_parsed_text(std::string_view path, std::string language, std::string_view text);
};

// Counts lines: every line break ends one, a last line without a break counts as one more.
std::uint32_t count_lines(std::string_view text);

}  // namespace larkspindle::model
