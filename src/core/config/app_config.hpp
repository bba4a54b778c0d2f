// The project configuration file ("larkspindle.yaml") in memory: six sections, every key optional
// with a built-in default. The reader and writer here are the only code that knows the YAML form.
//
// When adding a key: add the member with its default, then its line in the section's field table
// in app_config.cpp (reader and writer both work from those tables), then the JSON form in
// profiles.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace larkspindle::config {

// The text of a YAML reader or writer failure, e.g.
// "database.pool_size: invalid type: string \"ten\", expected u32 at line 3 column 14".
struct YamlError {
  std::string message;
};

template <class T>
using YamlResult = std::expected<T, YamlError>;

// "sqlite://larkspindle.db": the default of `database.url`.
std::string default_db_url();
// "json": the default of `output.format`.
std::string default_output_format();

struct DatabaseConfig {
  std::string url = default_db_url();  // database location as a URL, e.g. "sqlite://larkspindle.db"
  std::uint32_t pool_size = 10;        // connection pool size
  bool operator==(const DatabaseConfig&) const = default;
};

struct ProcessingConfig {
  std::uint64_t max_file_size = 52428800;  // bytes (50 MiB)
  bool operator==(const ProcessingConfig&) const = default;
};

struct AnalysisConfig {
  bool enable_embeddings = true;
  std::string embedding_model = "jinaai/jina-embeddings-v2-base-code";
  bool detect_dead_code = true;
  bool analyze_complexity = true;
  bool detect_code_smells = true;
  bool analyze_cross_file = true;
  bool operator==(const AnalysisConfig&) const = default;
};

// Parser settings of one language: node kind names per construct, in file order, repeats kept.
struct LanguageConfig {
  std::vector<std::string> function_nodes;  // e.g. {"method_declaration"}
  std::vector<std::string> class_nodes;
  std::vector<std::string> enum_nodes;
  std::vector<std::string> interface_nodes;
  std::vector<std::string> generic_nodes;
  std::vector<std::string> async_nodes;
  std::vector<std::string> pattern_nodes;
  std::vector<std::string> annotation_nodes;
  std::vector<std::string> documentation_nodes;
  std::vector<std::string> import_nodes;
  std::vector<std::string> inheritance_nodes;
  std::vector<std::string> implementation_nodes;
  std::vector<std::string> call_nodes;
  std::vector<std::string> type_reference_nodes;
  bool error_recovery = true;
  std::uint32_t max_recursion_depth = 1000;
  bool operator==(const LanguageConfig&) const = default;
};

// Read, type-checked and written back with the file, but applied by nothing: parsing always uses
// the built-in node tables (parser/language_node_config.cpp) and recovers from errors.
struct ParserConfig {
  bool error_recovery = true;
  // Keyed by language name, e.g. "java"; no defined entry order. Not applied (see above).
  std::unordered_map<std::string, LanguageConfig> language_overrides;
  bool operator==(const ParserConfig&) const = default;
};

struct LoggingConfig {
  std::string level = "info";                     // log level name, checked by the validator
  std::optional<std::filesystem::path> log_file;  // absent unless configured
  bool console = true;
  bool file = false;
  bool secure_mode = true;
  bool sanitize_paths = true;
  bool operator==(const LoggingConfig&) const = default;
};

struct OutputConfig {
  std::string format = default_output_format();  // output format name, e.g. "json"
  bool verbose = false;
  std::optional<std::filesystem::path> output_dir;  // absent unless configured
  bool colored = true;
  bool operator==(const OutputConfig&) const = default;
};

// A key the reader skipped: its dotted place ("database.urll") and the known key of that record
// nearest to it by edit distance ("url").
struct UnknownKey {
  std::string path;
  std::string nearest;
  bool operator==(const UnknownKey&) const = default;
};

struct AppConfig {
  DatabaseConfig database;
  ProcessingConfig processing;
  AnalysisConfig analysis;
  ParserConfig parser;
  LoggingConfig logging;
  OutputConfig output;
  bool operator==(const AppConfig&) const = default;

  // The whole file as YAML, every key written. Fails only for a path that is not valid UTF-8.
  YamlResult<std::string> to_yaml() const;

  // Reads at most one YAML document; empty text, comments only or an empty document give the
  // defaults. Unknown keys are skipped (and listed in `unknown`, when given, in document order); a
  // key repeated in one record is an error.
  static YamlResult<AppConfig> from_yaml(std::string_view text, std::vector<UnknownKey>* unknown = nullptr);
};

}  // namespace larkspindle::config
