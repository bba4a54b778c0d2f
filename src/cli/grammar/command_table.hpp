// The command-line grammar as data: every command with its help texts and its arguments.
//
// The parser definition, the help pages and the record conversion are all derived from this one
// table, so an argument is declared once. An argument's long option is its id with hyphens for
// underscores and its value name is the id in upper case.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/grammar/value_sets.hpp"

namespace larkspindle::cli {

enum class ArgKind {
  flag,             // no value; true when given
  value,            // one value
  list,             // one value per occurrence, split at commas, occurrences accumulate
  positional,       // one operand
  positional_list,  // every remaining operand, each split at commas
};

// What the value must read as; anything else is a usage error.
enum class ValueType {
  none,         // flags
  text,         // any UTF-8 text, the empty text included
  path,         // any non-empty text
  count,        // unsigned decimal of machine-word width
  limit,        // a count of at least 1
  u32,          // unsigned 32-bit decimal
  u64,          // unsigned 64-bit decimal
  i64,          // signed 64-bit decimal
  value_set,    // a name of `values`
  entity_type,  // an entity type tag such as "function"
  language,     // the stored name of a language whose files hold entities, such as "python"
  server_id,    // a catalogue language server id such as "clangd"
};

struct ArgSpec {
  std::string_view id;  // e.g. "batch_size": field name, long option "--batch-size", value name "BATCH_SIZE"
  ArgKind kind = ArgKind::value;
  ValueType type = ValueType::text;
  char short_name = '\0';  // '\0': no short form
  bool required = false;
  std::optional<std::string_view> default_text{};  // supplied when absent, read like a typed value
  std::string_view help{};                         // one line; empty: no help text
  std::string_view long_help{};                    // shown by --help; empty: the one-line help
  std::span<const ValueName> values{};             // for ValueType::value_set
  bool hidden = false;                             // accepted but left out of the help
  std::string_view exclusive{};                    // arguments sharing a tag exclude one another

  bool is_positional() const { return kind == ArgKind::positional || kind == ArgKind::positional_list; }
  std::string long_name() const;   // "--batch-size"
  std::string value_name() const;  // "BATCH_SIZE"
};

struct CommandSpec {
  std::string_view name;
  std::string_view about;
  std::string_view long_about{};  // shown by --help; empty: the about
  std::vector<ArgSpec> args{};
  std::vector<CommandSpec> subcommands{};  // non-empty: a group that requires one of them
};

// The root command with its 26 subcommands in dispatch order.
const CommandSpec& root_command();
// --database and --verbose, accepted by every command at every level.
std::span<const ArgSpec> global_args();
// The generated `help` subcommand of the root and of every group.
const CommandSpec& help_command();

inline constexpr std::string_view kProgramName = "larkspindle";
inline constexpr std::string_view kVersionText = "larkspindle " LARKSPINDLE_VERSION;

}  // namespace larkspindle::cli
