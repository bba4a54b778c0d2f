// From a parsed CLI11 command tree to the command record.
#pragma once

#include <CLI/CLI.hpp>
#include <expected>
#include <string>

#include "cli/grammar/command_record.hpp"

namespace larkspindle::cli {

// A parse result the record cannot be built from: the grammar and the record disagree.
struct ConversionError {
  enum class Kind { missing_subcommand, invalid_subcommand, missing_required_argument };
  Kind kind;
  std::string message;  // e.g. "the subcommand 'frobnicate' wasn't recognized"
  bool operator==(const ConversionError&) const = default;
};

template <class T>
using Converted = std::expected<T, ConversionError>;

// The root's parse result as the whole record.
Converted<Cli> convert(const CLI::App& root);

// The subcommand chosen under `parent` as one of the variants Commands, TemplateCommands,
// ProfileCommands, LspCommands or ContextCommands.
template <class Variant>
Converted<Variant> convert_subcommand(const CLI::App& parent);

}  // namespace larkspindle::cli
