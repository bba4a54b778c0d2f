// The parsed command line as plain records: one struct per subcommand, a variant per level.
//
// A variant's alternatives stand in the order of the subcommands in the help; the command runner
// dispatches on the alternative (its index is the subcommand's number). Each struct names its
// subcommand in `command_name` and, for a top-level command, what the runner does around it in
// `frame`; fields follow the order of the subcommand's arguments. When adding a field, also add
// its argument to the command table (command_table.cpp) and read it in convert.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/grammar/value_sets.hpp"

namespace larkspindle::cli {

using Path = std::filesystem::path;

// What the command runner does around a command, held by each command record as `frame`.
enum class SharedDatabase {
  none,      // the body works out its own database path, if any
  required,  // the body needs the shared handle
  optional,  // the body accepts its absence
};
// Each top-level record holds this as a `static constexpr` member, so the frame can be read from
// the record's type without an instance, and the record's defaulted `operator==` leaves it out.
// Records in the nested command namespaces have no frame of their own; the group that holds them
// supplies it.
struct CommandFrame {
  // False for profile, repl, lsp, context and mcp; the other top-level records set it to true.
  bool banner = true;
  // The records below spell out both members, so these defaults take effect in none of them.
  SharedDatabase database = SharedDatabase::none;
};

namespace template_commands {
// Neither filter has a fallback in the table, so a filter that was not given stays distinct from
// one given as an empty string.
struct List {
  static constexpr std::string_view command_name = "list";
  std::optional<std::string> category;
  std::optional<std::string> search;
  bool operator==(const List&) const = default;
};
// The profile and context groups have a Show as well; the namespaces keep the types apart, so each
// group's variant must name its own.
struct Show {
  static constexpr std::string_view command_name = "show";
  std::string name;
  bool operator==(const Show&) const = default;
};
struct Apply {
  static constexpr std::string_view command_name = "apply";
  std::string name;
  Path output;  // "." unless given
  // Paths compare element by element as text, without looking at the disk: "src" and "./src" are
  // unequal here.
  bool operator==(const Apply&) const = default;
};
// Not to be confused with the top-level Analyze, which needs the shared database and has other
// fields.
struct Analyze {
  static constexpr std::string_view command_name = "analyze";
  Path project_path;
  bool operator==(const Analyze&) const = default;
};
struct Create {
  static constexpr std::string_view command_name = "create";
  std::string name;
  std::optional<std::string> based_on;
  bool operator==(const Create&) const = default;
};
struct Export {
  static constexpr std::string_view command_name = "export";
  std::string name;
  // Unlike `output` in Apply, this has no fallback in the table, so the command itself decides
  // what an absent value means.
  std::optional<Path> output;
  bool operator==(const Export&) const = default;
};
}  // namespace template_commands
using TemplateCommands = std::variant<template_commands::List, template_commands::Show, template_commands::Apply,
                                      template_commands::Analyze, template_commands::Create, template_commands::Export>;

namespace profile_commands {
// With no fields, two values of this type are always equal; the choice of alternative is the whole
// message.
struct List {
  static constexpr std::string_view command_name = "list";
  bool operator==(const List&) const = default;
};
struct Show {
  static constexpr std::string_view command_name = "show";
  std::string name;
  bool operator==(const Show&) const = default;
};
struct Create {
  static constexpr std::string_view command_name = "create";
  std::string name;
  std::optional<std::string> based_on;
  bool operator==(const Create&) const = default;
};
struct Apply {
  static constexpr std::string_view command_name = "apply";
  std::string name;
  Path output;  // "larkspindle.yaml" unless given
  bool operator==(const Apply&) const = default;
};
struct Delete {
  static constexpr std::string_view command_name = "delete";
  std::string name;
  bool operator==(const Delete&) const = default;
};
}  // namespace profile_commands
using ProfileCommands = std::variant<profile_commands::List, profile_commands::Show, profile_commands::Create,
                                     profile_commands::Apply, profile_commands::Delete>;

namespace lsp_commands {
struct Setup {
  static constexpr std::string_view command_name = "setup";
  Path path;  // "." unless given
  // Set by a flag, so a run without `--yes` keeps the prompts.
  bool yes = false;
  bool operator==(const Setup&) const = default;
};
struct Detect {
  static constexpr std::string_view command_name = "detect";
  Path path;  // "." unless given
  bool operator==(const Detect&) const = default;
};
struct Status {
  static constexpr std::string_view command_name = "status";
  bool operator==(const Status&) const = default;
};
struct Check {
  static constexpr std::string_view command_name = "check";
  std::string server_id;  // e.g. "rust-analyzer"
  bool operator==(const Check&) const = default;
};
struct BatchCheck {
  static constexpr std::string_view command_name = "batch-check";
  // The table row does not mark this list as required, unlike a row made by `operand`, so code
  // that reads it must be ready for an empty vector.
  std::vector<std::string> server_ids;
  bool operator==(const BatchCheck&) const = default;
};
}  // namespace lsp_commands
using LspCommands = std::variant<lsp_commands::Setup, lsp_commands::Detect, lsp_commands::Status, lsp_commands::Check,
                                 lsp_commands::BatchCheck>;

namespace context_commands {
// `title` and `content` are required options in the table, so a parsed Add has both; the other
// three may be left out by the user.
struct Add {
  static constexpr std::string_view command_name = "add";
  std::string title;
  std::string content;
  std::string note_type;              // free text, "general" unless given
  std::vector<std::string> entities;  // entity ids, every comma-separated piece in order
  std::string entity_type;            // "function" unless given
  bool operator==(const Add&) const = default;
};
struct List {
  static constexpr std::string_view command_name = "list";
  // The 0 is seen only in a record built by hand. The table's fallback is "20", so a caller or
  // test that fills this struct itself has to set the limit.
  std::size_t limit = 0;
  std::size_t offset = 0;
  bool operator==(const List&) const = default;
};
struct Search {
  static constexpr std::string_view command_name = "search";
  std::string query;
  // The fallback is "10". The row has type `count`, which admits 0, unlike the `limit` type used
  // for the top-level Search.
  std::size_t limit = 0;
  bool operator==(const Search&) const = default;
};
struct Show {
  static constexpr std::string_view command_name = "show";
  // Signed 64-bit, as the row's type `i64` says. The operand is required, so parsing replaces the
  // 0.
  std::int64_t id = 0;
  bool operator==(const Show&) const = default;
};
struct Delete {
  static constexpr std::string_view command_name = "delete";
  std::int64_t id = 0;
  bool operator==(const Delete&) const = default;
};
struct Prune {
  static constexpr std::string_view command_name = "prune";
  // Unsigned, so a negative age cannot be held; the table's fallback is "90".
  std::uint32_t max_age_days = 0;
  bool dry_run = false;
  bool operator==(const Prune&) const = default;
};
struct Entity {
  static constexpr std::string_view command_name = "entity";
  // Plain text in the table, whereas `entity_type` in the top-level SearchPattern has a value type
  // of its own.
  std::string entity_type;
  bool operator==(const Entity&) const = default;
};
struct Concept {
  static constexpr std::string_view command_name = "concept";
  std::string concept_name;  // the argument `concept`; renamed because `concept` is a C++ keyword
  bool operator==(const Concept&) const = default;
};
}  // namespace context_commands
using ContextCommands = std::variant<context_commands::Add, context_commands::List, context_commands::Search,
                                     context_commands::Show, context_commands::Delete, context_commands::Prune,
                                     context_commands::Entity, context_commands::Concept>;

// First in `Commands`, so a default-constructed Cli holds a Scan with an empty path. Do not take
// that for a parsed scan: `path` is a required operand.
struct Scan {
  static constexpr std::string_view command_name = "scan";
  static constexpr CommandFrame frame{true, SharedDatabase::none};
  Path path;
  std::vector<std::string> include;          // extensions, e.g. "rs"
  std::vector<std::string> exclude;          // glob patterns
  std::optional<std::size_t> max_file_size;  // megabytes; absent: the pipeline's own limit
  // The table's fallback is "50"; only a record built without the parser starts at 0.
  std::size_t batch_size = 0;
  bool incremental = false;
  bool embed = false;
  // Can be true together with `embed`, since the table puts the two in no exclusive group. The
  // help gives this one the upper hand, so code acting on the record has to test both.
  bool skip_embeddings = false;
  bool bulk_load = false;
  bool metrics = false;
  bool operator==(const Scan&) const = default;
};
struct Watch {
  static constexpr std::string_view command_name = "watch";
  static constexpr CommandFrame frame{true, SharedDatabase::none};
  Path path;
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  bool embed = false;
  std::uint64_t debounce_ms = 0;
  bool operator==(const Watch&) const = default;
};
struct Analyze {
  static constexpr std::string_view command_name = "analyze";
  static constexpr CommandFrame frame{true, SharedDatabase::required};
  // Left absent instead of being filled in, because the help promises the folder holding the
  // indexed files, which no fixed fallback text could state.
  std::optional<Path> path;
  // The `{}` picks the enumerator with value 0, which need not be the table's choice: `kind` has
  // no fallback and must be given, while `severity` and `output` fall back to "medium" and "text".
  AnalysisKind kind{};
  Severity severity{};
  OutputFormat output{};
  bool operator==(const Analyze&) const = default;
};
struct Search {
  static constexpr std::string_view command_name = "search";
  static constexpr CommandFrame frame{true, SharedDatabase::required};
  std::string query;
  SearchType search_type{};
  // The row has type `limit`, described as 1 or more, so the initial 0 is no value for a user to
  // enter; the fallback is "20".
  std::size_t limit = 0;
  bool operator==(const Search&) const = default;
};
struct Status {
  static constexpr std::string_view command_name = "status";
  static constexpr CommandFrame frame{true, SharedDatabase::required};
  std::optional<Path> path;
  bool operator==(const Status&) const = default;
};
// Asks for no shared handle, so the body works from a database path and not from a handle opened
// around it.
struct Clean {
  static constexpr std::string_view command_name = "clean";
  static constexpr CommandFrame frame{true, SharedDatabase::none};
  bool operator==(const Clean&) const = default;
};
struct Template {
  static constexpr std::string_view command_name = "template";
  static constexpr CommandFrame frame{true, SharedDatabase::none};
  // A default-constructed variant holds its first alternative, here List. Typing `template` alone
  // does not produce that: a bare group ends as a ParseExit with status 2.
  TemplateCommands command;
  bool operator==(const Template&) const = default;
};
struct CallGraph {
  static constexpr std::string_view command_name = "call-graph";
  static constexpr CommandFrame frame{true, SharedDatabase::required};
  std::string entity;
  CallGraphFormat format{};
  std::size_t max_depth = 0;
  // The help names incoming, outgoing and both, but the row's type is plain text, so the command
  // has to deal with other words itself.
  std::string direction;  // free text, "both" unless given
  bool operator==(const CallGraph&) const = default;
};
// The one record that asks for the `optional` database, so its body has to handle both a present
// and a missing handle.
struct ArchitectureReport {
  static constexpr std::string_view command_name = "architecture-report";
  static constexpr CommandFrame frame{true, SharedDatabase::optional};
  std::optional<Path> path;
  ReportFormat format{};
  std::optional<Path> output;  // absent: standard output
  bool operator==(const ArchitectureReport&) const = default;
};
struct Validate {
  static constexpr std::string_view command_name = "validate";
  static constexpr CommandFrame frame{true, SharedDatabase::none};
  Path config_file;
  bool operator==(const Validate&) const = default;
};
// Has the same fields as SearchClass. They are separate types so that the variant's alternative
// alone tells which kind of entity to look for.
struct SearchFunction {
  static constexpr std::string_view command_name = "search-function";
  static constexpr CommandFrame frame{true, SharedDatabase::required};
  std::string name;
  bool fuzzy = false;
  std::size_t limit = 0;
  bool operator==(const SearchFunction&) const = default;
};
// Both name searches take their rows from name_search_args(), so an argument added there needs a
// field in both structs.
struct SearchClass {
  static constexpr std::string_view command_name = "search-class";
  static constexpr CommandFrame frame{true, SharedDatabase::required};
  std::string name;
  bool fuzzy = false;
  std::size_t limit = 0;
  bool operator==(const SearchClass&) const = default;
};
struct FindSimilar {
  static constexpr std::string_view command_name = "find-similar";
  static constexpr CommandFrame frame{true, SharedDatabase::required};
  std::string query;
  std::size_t limit = 0;
  bool operator==(const FindSimilar&) const = default;
};
struct SearchPattern {
  static constexpr std::string_view command_name = "search-pattern";
  static constexpr CommandFrame frame{true, SharedDatabase::required};
  std::string pattern;
  // Neither this nor `language` has a fallback, so an absent value means the user set no such
  // restriction. Both are kept as text, although their rows have value types of their own.
  std::optional<std::string> entity_type;
  std::optional<std::string> language;
  bool operator==(const SearchPattern&) const = default;
};
struct CacheStats {
  static constexpr std::string_view command_name = "cache-stats";
  static constexpr CommandFrame frame{true, SharedDatabase::none};
  bool operator==(const CacheStats&) const = default;
};
struct PerfStats {
  static constexpr std::string_view command_name = "perf-stats";
  static constexpr CommandFrame frame{true, SharedDatabase::none};
  bool operator==(const PerfStats&) const = default;
};
// The frame belongs to the group, so it covers all the profile commands; a nested command cannot
// ask for a different one here.
struct Profile {
  static constexpr std::string_view command_name = "profile";
  static constexpr CommandFrame frame{false, SharedDatabase::none};
  ProfileCommands command;
  bool operator==(const Profile&) const = default;
};
struct Repl {
  static constexpr std::string_view command_name = "repl";
  static constexpr CommandFrame frame{false, SharedDatabase::required};
  bool operator==(const Repl&) const = default;
};
struct Lsp {
  static constexpr std::string_view command_name = "lsp";
  static constexpr CommandFrame frame{false, SharedDatabase::none};
  LspCommands command;
  bool operator==(const Lsp&) const = default;
};
// All the context commands, from add to concept, get the shared database through this one frame.
struct Context {
  static constexpr std::string_view command_name = "context";
  static constexpr CommandFrame frame{false, SharedDatabase::required};
  ContextCommands command;
  bool operator==(const Context&) const = default;
};
struct Embed {
  static constexpr std::string_view command_name = "embed";
  static constexpr CommandFrame frame{true, SharedDatabase::none};
  std::size_t batch_size = 0;  // 0: sized automatically
  // Outside the exclusive group of the three flags below, so it can accompany any of them.
  bool force = false;
  // At most one of `daemon`, `status` and `run_daemon` is true after parsing, because their rows
  // share the exclusive group "mode". The struct does not enforce this for records built by hand.
  bool daemon = false;
  bool status = false;
  bool run_daemon = false;  // set only on the command line of the background process
  bool operator==(const Embed&) const = default;
};
struct Doctor {
  static constexpr std::string_view command_name = "doctor";
  static constexpr CommandFrame frame{true, SharedDatabase::none};
  bool operator==(const Doctor&) const = default;
};
struct Stats {
  static constexpr std::string_view command_name = "stats";
  static constexpr CommandFrame frame{true, SharedDatabase::none};
  bool operator==(const Stats&) const = default;
};
struct Definition {
  static constexpr std::string_view command_name = "definition";
  static constexpr CommandFrame frame{true, SharedDatabase::none};
  // A string and not a Path, in line with the row's text type; the help asks for an absolute path.
  std::string file_path;
  std::uint32_t line = 0;       // 0-based
  std::uint32_t character = 0;  // 0-based
  bool operator==(const Definition&) const = default;
};
struct References {
  static constexpr std::string_view command_name = "references";
  static constexpr CommandFrame frame{true, SharedDatabase::none};
  std::string file_path;
  // 0-based as in Definition, since both commands take these rows from position_args().
  std::uint32_t line = 0;
  std::uint32_t character = 0;
  // Two flags in the table feed this one member. They share an exclusive group, so they cannot
  // contradict each other, and with neither given it stays true.
  bool include_declaration = true;  // false only with --no-include-declaration
  bool operator==(const References&) const = default;
};
struct Mcp {
  static constexpr std::string_view command_name = "mcp";
  // A banner printed there would end up in the middle of the JSON-RPC stream.
  static constexpr CommandFrame frame{false, SharedDatabase::none};  // standard output belongs to the protocol
  bool operator==(const Mcp&) const = default;
};

using Commands = std::variant<Scan, Watch, Analyze, Search, Status, Clean, Template, CallGraph, ArchitectureReport,
                              Validate, SearchFunction, SearchClass, FindSimilar, SearchPattern, CacheStats, PerfStats,
                              Profile, Repl, Lsp, Context, Embed, Doctor, Stats, Definition, References, Mcp>;

// The whole command line.
struct Cli {
  // The alternatives follow the rows of root_command(): counting from 0, `template` is row 6 and
  // Template has index 6.
  Commands command;
  std::optional<Path> database;  // --database given anywhere; absent: each command picks its default
  // Global like `database`, so it sits beside the command and not in the individual records.
  bool verbose = false;
  bool operator==(const Cli&) const = default;
};

// The subcommand's name, e.g. "call-graph".
std::string_view command_name(const Commands& command);

}  // namespace larkspindle::cli
