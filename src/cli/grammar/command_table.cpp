/*
 * Describes the whole command line as data: a tree of CommandSpec nodes whose ArgSpec rows give
 * each argument's kind, value type, short name, fallback and help. Small builders make the common
 * rows, group functions make the nested commands, and build_root() joins them into one tree.
 * Nothing is parsed here; readers get the tree, the global arguments and the help command through
 * three accessors, each of which builds its data once and then hands out the same constant object.
 * The order of the subcommands must match the variants in command_record.hpp, because an
 * alternative's index serves as the subcommand's number.
 */
#include "cli/grammar/command_table.hpp"

#include <algorithm>
#include <cctype>

namespace larkspindle::cli {

// Derives the option's spelling from the id, so a row never states it separately: "max_file_size"
// becomes "--max-file-size". Renaming an id therefore changes what users type.
std::string ArgSpec::long_name() const {
  std::string name = "--" + std::string(id);
  // Runs over the whole string, prefix included, which does no harm because "--" holds no
  // underscore.
  std::ranges::replace(name, '_', '-');
  return name;
}

// Gives the upper-case form of the id and keeps its underscores, unlike long_name():
// "max_file_size" becomes "MAX_FILE_SIZE".
std::string ArgSpec::value_name() const {
  std::string name(id);
  // The parameter is `unsigned char` because std::toupper has undefined behaviour for negative
  // values other than EOF, which a plain `char` can hold. It returns an int, hence the cast back.
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return name;
}

namespace {

using K = ArgKind;
using T = ValueType;

// Builders for the rows below: each states the argument's kind once.
ArgSpec operand(std::string_view id, T type, std::string_view help = {}) {
  // Designated initializers must follow the order in which ArgSpec declares its members, and
  // members left out keep their defaults. The text is held as views, so the arguments must outlive
  // the tables; the rows pass string literals.
  return {.id = id, .kind = K::positional, .type = type, .required = true, .help = help};
}
// The fallback takes the place of `required`: leaving the operand out is allowed and yields the
// fallback text, as with "." for the path of `lsp setup`.
ArgSpec operand_or(std::string_view id, T type, std::string_view fallback, std::string_view help) {
  return {.id = id, .kind = K::positional, .type = type, .default_text = fallback, .help = help};
}
// Neither required nor given a fallback, so the argument can be truly absent; the records hold
// such values as std::optional. A `short_name` of '\0' means the option has only its long form.
ArgSpec value(std::string_view id, char short_name, T type, std::string_view help = {}) {
  return {.id = id, .kind = K::value, .type = type, .short_name = short_name, .help = help};
}
// The fallback is text, just like a typed value, so it has to be readable as the row's type: "50"
// suits `count`, a word would not. The record can then hold a plain member instead of an optional.
ArgSpec value_or(std::string_view id, char short_name, T type, std::string_view fallback, std::string_view help = {}) {
  return {.id = id, .kind = K::value, .type = type, .short_name = short_name, .default_text = fallback, .help = help};
}
// Takes no fallback, since a value that must be given would never use one.
ArgSpec required_value(std::string_view id, char short_name, T type, std::string_view help) {
  return {.id = id, .kind = K::value, .type = type, .short_name = short_name, .required = true, .help = help};
}
// Builds a row that accepts one of the names of the enum E. E appears in no parameter, so it
// cannot be deduced and callers must write it, as in `choice<Severity>`. The fallback is optional
// because a required choice has none: `analyze --kind` passes std::nullopt and true, whereas
// `--severity` passes "medium" and leaves `required` false.
template <class E>
ArgSpec choice(std::string_view id, char short_name, std::optional<std::string_view> fallback, std::string_view help,
               bool required = false) {
  // The names come from value_names<E>(), so no row repeats them. The fallback is separate text
  // and has to be one of those names; nothing here compares the two.
  return {.id = id,
          .kind = K::value,
          .type = T::value_set,
          .short_name = short_name,
          .required = required,
          .default_text = fallback,
          .help = help,
          .values = value_names<E>()};
}
// Type `none` because a flag takes no value. The builder sets neither `exclusive` nor `hidden`, so
// rows that need those are written out in full.
ArgSpec flag(std::string_view id, char short_name, std::string_view help) {
  return {.id = id, .kind = K::flag, .type = T::none, .short_name = short_name, .help = help};
}
// For options that collect several pieces into a vector. There is no fallback, so the list is
// empty when the option is not given.
ArgSpec list(std::string_view id, char short_name, std::string_view help) {
  return {.id = id, .kind = K::list, .type = T::text, .short_name = short_name, .help = help};
}

// Shared by scan and watch, so that both describe the same option in the same words; the same
// holds for the exclude text.
constexpr std::string_view kIncludeHelp = "File extensions to include (comma-separated, e.g. `rs,py`)";
constexpr std::string_view kExcludeHelp = "Glob patterns to exclude (comma-separated)";

// The rows stand in the order of TemplateCommands: list, show, apply, analyze, create, export. A
// new command has to go into the same place in both. `apply` and `export` both take `--output`,
// but only `apply` has a fallback for it.
CommandSpec template_group() {
  return {.name = "template",
          .about = "Template management commands",
          .subcommands = {
              {.name = "list",
               .about = "List available templates",
               .args = {value("category", 'c', T::text), value("search", 's', T::text)}},
              {.name = "show", .about = "Show template details", .args = {operand("name", T::text)}},
              {.name = "apply",
               .about = "Apply a template",
               .args = {operand("name", T::text), value_or("output", 'o', T::path, ".")}},
              {.name = "analyze", .about = "Analyze project for templates", .args = {operand("project_path", T::path)}},
              {.name = "create",
               .about = "Create a new template",
               .args = {operand("name", T::text), value("based_on", 'b', T::text)}},
              {.name = "export",
               .about = "Export a template",
               .args = {operand("name", T::text), value("output", 'o', T::path)}},
          }};
}

// Follows the order of ProfileCommands, in which create comes before apply. The name of each row
// has to equal the `command_name` of its record, since the two are separate literals.
CommandSpec profile_group() {
  return {.name = "profile",
          .about = "Configuration profile management",
          .subcommands = {
              {.name = "list", .about = "List available configuration profiles"},
              {.name = "show", .about = "Show profile details", .args = {operand("name", T::text)}},
              {.name = "create",
               .about = "Create a new profile",
               .args = {operand("name", T::text), value("based_on", 'b', T::text)}},
              {.name = "apply",
               .about = "Apply a profile to the current configuration",
               .args = {operand("name", T::text), value_or("output", 'o', T::path, "larkspindle.yaml")}},
              {.name = "delete", .about = "Delete a profile", .args = {operand("name", T::text)}},
          }};
}

// Follows the order of LspCommands. The `batch-check` row is written out because no builder makes
// a `positional_list`; as it sets neither `required` nor a fallback, the list may turn out empty.
CommandSpec lsp_group() {
  return {.name = "lsp",
          .about = "LSP server management (requires 'lsp' feature)",
          .subcommands = {
              {.name = "setup",
               .about = "Set up LSP servers for a project",
               .args = {operand_or("path", T::path, ".", "Path to the project"),
                        flag("yes", 'y', "Auto-install without prompting")}},
              {.name = "detect",
               .about = "Detect LSP servers for a project",
               .args = {operand_or("path", T::path, ".", "Path to the project")}},
              {.name = "status", .about = "Show status of all available LSP servers"},
              {.name = "check",
               .about = "Check if a specific LSP server is available",
               .args = {operand("server_id", T::server_id,
                                "Server ID to check (e.g., rust-analyzer, typescript-language-server)")}},
              {.name = "batch-check",
               .about = "Check multiple LSP servers at once",
               .args = {{.id = "server_ids",
                         .kind = K::positional_list,
                         .type = T::server_id,
                         .help = "Server IDs to check (separated by spaces or commas)"}}},
          }};
}

// Follows the order of ContextCommands. The limits here have type `count`, which admits 0 (the
// fallback of `offset` is "0"), while the top-level searches use `limit`, described as 1 or more.
// The id `concept` is stored in the record as `concept_name`, so the two names differ on purpose.
CommandSpec context_group() {
  return {.name = "context",
          .about = "Context graph management",
          .subcommands = {
              {.name = "add",
               .about = "Add a new context note",
               .args = {required_value("title", 't', T::text, "Note title"),
                        required_value("content", 'c', T::text, "Note content"),
                        value_or("note_type", 'n', T::text, "general",
                                 "Note type: adr, standard, optimization, failure, practice, reflection, general, "
                                 "file_description, or modification"),
                        list("entities", '\0', "Related entity UUIDs (comma-separated)"),
                        value_or("entity_type", '\0', T::text, "function",
                                 "Entity type for linked entities (function, class, etc.)")}},
              {.name = "list",
               .about = "List all context notes",
               .args = {value_or("limit", 'l', T::count, "20", "Maximum number of notes"),
                        value_or("offset", 'o', T::count, "0", "Offset for pagination")}},
              {.name = "search",
               .about = "Search context notes",
               .args = {operand("query", T::text, "Search query"),
                        value_or("limit", 'l', T::count, "10", "Maximum results")}},
              {.name = "show", .about = "Show a specific note by ID", .args = {operand("id", T::i64, "Note ID")}},
              {.name = "delete", .about = "Delete a note by ID", .args = {operand("id", T::i64, "Note ID")}},
              {.name = "prune",
               .about = "Prune old notes",
               .args = {value_or("max_age_days", 'm', T::u32, "90", "Maximum age in days"),
                        flag("dry_run", '\0', "Preview only (dry run)")}},
              {.name = "entity",
               .about = "Get context related to an entity type",
               .args = {operand("entity_type", T::text, "Entity type (function, class, etc.)")}},
              {.name = "concept",
               .about = "Get context related to a concept",
               .args = {operand("concept", T::text, "Concept name")}},
          }};
}

// The rows shared by definition and references. It returns a new vector on each call, so
// references_args() can append to its copy without changing what definition gets.
std::vector<ArgSpec> position_args() {
  // Line and character are options, not operands, yet both are required: a position is complete
  // only with `--line` and `--character`.
  return {operand("file_path", T::text, "Absolute path to the source file"),
          required_value("line", 'l', T::u32, "Line number (0-indexed)"),
          required_value("character", 'c', T::u32, "Character position (0-indexed)")};
}

// Shared by search-function and search-class, which differ only in the help text of the name. That
// text is kept as a view, so pass a literal and not a temporary string.
std::vector<ArgSpec> name_search_args(std::string_view name_help) {
  return {operand("name", T::text, name_help), flag("fuzzy", 'f', "Perform fuzzy search"),
          value_or("limit", 'l', T::limit, "50", "Maximum number of results (1 or more)")};
}

// Extends the position rows with a pair of opposite flags, giving five rows in all. Both flags
// feed the single `include_declaration` member of the record.
std::vector<ArgSpec> references_args() {
  auto args = position_args();
  // Written out because the `flag` builder cannot set `exclusive`. Rows with the same group name
  // exclude one another, so the text has to be identical here and in the next row.
  args.push_back({.id = "include_declaration",
                  .kind = K::flag,
                  .type = T::none,
                  .help = "Include declaration in results",
                  .exclusive = "declaration"});
  // The id alone yields `--no-include-declaration` through long_name(); a "no_" prefix has no
  // special meaning in this table.
  args.push_back({.id = "no_include_declaration",
                  .kind = K::flag,
                  .type = T::none,
                  .help = "Leave the declaration out of the results",
                  .exclusive = "declaration"});
  return args;
}

// The order of the rows is part of the contract with `Commands`: counting from 0, scan is 0,
// template 6 and mcp 25. Putting a row in the middle without moving the variant's alternative to
// the same place would pair the later commands with the wrong records.
CommandSpec build_root() {
  // Short names belong to one command, so `-l` is the limit in `search` and the language in
  // `search-pattern`. No row uses 'd' or 'v', which global_args() takes. In `embed`, three flags
  // share the group "mode", so they are written out in full, and `run_daemon` is also hidden
  // because only the background process is started with it. In `scan`, `embed` and
  // `skip_embeddings` share no group, so both may be given.
  return {
      .name = kProgramName,
      .about = "High-performance code analysis tool",
      .subcommands = {
          {.name = "scan",
           .about = "Scan a codebase and build the knowledge graph",
           .long_about = "Scan a codebase and build the knowledge graph.\n\n"
                         "By default the scan is **fast** (FTS5 keyword search available immediately) because "
                         "embedding is skipped.  To add semantic vector search, either pass `--embed` for inline "
                         "embedding, or run `larkspindle embed` separately afterwards.",
           .args = {operand("path", T::path, "Path to the codebase to scan"), list("include", 'i', kIncludeHelp),
                    list("exclude", 'e', kExcludeHelp),
                    value("max_file_size", '\0', T::count, "Maximum file size in MiB (default: 50 MiB)"),
                    value_or("batch_size", '\0', T::count, "50", "File processing batch size"),
                    flag("incremental", '\0', "Skip unchanged files (requires a previous scan of the same database)"),
                    flag("embed", '\0',
                         "Generate semantic embedding vectors inline after scanning. The quantized ONNX model is "
                         "loaded, embeddings are generated, and the model is unloaded immediately.  Runs within ~4 GB "
                         "free RAM. Skipped automatically if RAM is insufficient"),
                    flag("skip_embeddings", '\0',
                         "Force-skip embeddings even if --embed is passed. Useful for CI / resource-constrained "
                         "environments"),
                    flag("bulk_load", '\0',
                         "Use bulk-load FTS mode (drops FTS5 triggers, faster for fresh full scans, not safe for "
                         "incremental)"),
                    flag("metrics", '\0',
                         "Print an extended quality-metrics summary after scanning: full entity/language "
                         "distribution, embedding cache-hit rate, peak RSS")}},
          {.name = "watch",
           .about = "Watch a codebase and keep the knowledge graph current in real time",
           .long_about = "Watch a codebase and keep the knowledge graph current in real time.\n\n"
                         "Runs an incremental re-scan whenever source files change (create / modify / delete / "
                         "rename). Runs until interrupted with Ctrl-C.",
           .args = {operand("path", T::path, "Path to the codebase to watch"), list("include", 'i', kIncludeHelp),
                    list("exclude", 'e', kExcludeHelp),
                    flag("embed", '\0', "Re-embed changed entities inline after each re-scan (requires ~4 GB RAM)"),
                    value_or("debounce_ms", '\0', T::u64, "400",
                             "Debounce window in milliseconds (coalesces bursts of edits)")}},
          {.name = "analyze",
           .about = "Analyze code for various metrics",
           .args = {value("path", 'p', T::path, "Path to the codebase (default: the folder holding the indexed files)"),
                    choice<AnalysisKind>("kind", 'k', std::nullopt, "Type of analysis to run", true),
                    choice<Severity>("severity", '\0', "medium", "Minimum severity to report"),
                    choice<OutputFormat>("output", 'o', "text", "Output format")}},
          {.name = "search",
           .about = "Search the codebase",
           .args = {operand("query", T::text, "Query string"),
                    choice<SearchType>("search_type", 's', "symbol", "Search type"),
                    value_or("limit", 'l', T::limit, "20", "Maximum results (1 or more)")}},
          {.name = "status",
           .about = "Query database status (with optional project path)",
           .args = {value("path", 'p', T::path, "Optional path to codebase for contextual stats")}},
          {.name = "clean", .about = "Clean database and start fresh"},
          template_group(),
          {.name = "call-graph",
           .about = "Generate function call graph",
           .args = {required_value("entity", 'e', T::text, "Target entity to start from"),
                    choice<CallGraphFormat>("format", 'f', "text", "Output format"),
                    value_or("max_depth", 'm', T::count, "3", "Maximum depth"),
                    value_or("direction", '\0', T::text, "both", "Direction (incoming, outgoing, both)")}},
          {.name = "architecture-report",
           .about = "Generate architecture report",
           .args = {value("path", 'p', T::path, "Path to the codebase"),
                    choice<ReportFormat>("format", 'f', "text", "Output format"),
                    value("output", 'o', T::path, "Output file path (default: stdout)")}},
          {.name = "validate",
           .about = "Validate configuration file",
           .args = {operand("config_file", T::path, "Configuration file to validate")}},
          {.name = "search-function",
           .about = "Search for functions",
           .args = name_search_args("Function name to search for")},
          {.name = "search-class", .about = "Search for classes", .args = name_search_args("Class name to search for")},
          {.name = "find-similar",
           .about = "Find similar entities",
           .args = {operand("query", T::text, "Query text to find similar entities"),
                    value_or("limit", 'l', T::limit, "10", "Maximum number of results (1 or more)")}},
          {.name = "search-pattern",
           .about = "Search entities by pattern",
           .args = {operand("pattern", T::text, "Pattern to search for"),
                    value("entity_type", 't', T::entity_type, "Entity type to search"),
                    value("language", 'l', T::language, "Language filter")}},
          {.name = "cache-stats", .about = "Show parser cache statistics"},
          {.name = "perf-stats", .about = "Show performance metrics"},
          profile_group(),
          {.name = "repl", .about = "Interactive REPL mode"},
          lsp_group(),
          context_group(),
          {.name = "embed",
           .about = "Generate semantic embedding vectors for all entities in the database",
           .long_about =
               "Generate semantic embedding vectors for all entities in the database.\n\n"
               "Run this after `larkspindle scan` to enable semantic (vector) search. The quantized embedding model "
               "is loaded, all un-vectorized entities are processed, and the model is immediately unloaded to free "
               "its RAM (~760 MB).\n\n"
               "This command is idempotent: re-running it only processes entities that still lack vectors.\n\n"
               "Flags: --daemon   Fork a background process and return immediately. Progress is written to the "
               "`embedding_jobs` table and readable via `larkspindle embed --status`. --status   Print the latest "
               "background job progress and exit.",
           .args = {value_or("batch_size", '\0', T::count, "0",
                             "Entities per inference batch. 0 = auto (sized to free RAM and cores, worst-case-safe "
                             "for long entities); set explicitly to override"),
                    flag("force", '\0', "Re-embed entities that already have vectors"),
                    {.id = "daemon",
                     .kind = K::flag,
                     .type = T::none,
                     .help = "Fork a background embedding process and return immediately. Progress is tracked in "
                             "the `embedding_jobs` table",
                     .exclusive = "mode"},
                    {.id = "status",
                     .kind = K::flag,
                     .type = T::none,
                     .help = "Show progress of the latest background embedding job",
                     .exclusive = "mode"},
                    {.id = "run_daemon",
                     .kind = K::flag,
                     .type = T::none,
                     .help = "Internal: run the embedding loop inside a daemon process (do not use directly)",
                     .hidden = true,
                     .exclusive = "mode"}}},
          {.name = "doctor", .about = "Run health checks"},
          {.name = "stats", .about = "Output database statistics as JSON"},
          {.name = "definition",
           .about = "Go to definition of a symbol at a file position (requires live LSP server)",
           .args = position_args()},
          {.name = "references",
           .about = "Find all references to a symbol (requires live LSP server)",
           .args = references_args()},
          {.name = "mcp", .about = "Launch the larkspindle MCP server (JSON-RPC over stdio, requires 'mcp' feature)"},
      }};
}

}  // namespace

// The tree is built on the first call and kept until the program ends, so references and views
// into it stay valid after this returns.
const CommandSpec& root_command() {
  // A function-local static is initialised exactly once, even when several threads make the first
  // call together. It also makes the function usable during the start-up of other files, where a
  // namespace-scope object might not be built yet.
  static const CommandSpec root = build_root();
  return root;
}

// Kept apart from the tree because these arguments belong to no single command: they fill
// `database` and `verbose` in Cli. A new global argument needs a member there, not in a command
// record.
std::span<const ArgSpec> global_args() {
  // Static because the returned span does not own its elements; with a local vector it would
  // dangle as soon as the function returned. The database row is written out since the builders do
  // not set `long_help`, and it has no fallback because the default path depends on the command.
  static const std::vector<ArgSpec> args{
      {.id = "database",
       .kind = K::value,
       .type = T::path,
       .short_name = 'd',
       .help = "Database file path",
       .long_help = "Database file path.\n\n"
                    "Defaults to `larkspindle.db` in the working directory. `larkspindle mcp` instead defaults to a "
                    "shared, location-independent database, so a server started from anywhere opens the same index. "
                    "Naming a path overrides both."},
      flag("verbose", 'v', "Enable verbose output"),
  };
  // Converts to a span over the same elements without copying them.
  return args;
}

// Stands outside root_command() because it has no record in `Commands`; as a row there it would
// take up an index that the variant does not have.
const CommandSpec& help_command() {
  // The argument is a list so that a nested command can be named by its words, as in `help context
  // add`. It is not marked as required, so `help` can also stand alone.
  static const CommandSpec help{
      .name = "help",
      .about = "Print this message or the help of the given subcommand(s)",
      .args = {{.id = "command", .kind = K::positional_list, .help = "Print help for the subcommand(s)"}}};
  return help;
}

}  // namespace larkspindle::cli
