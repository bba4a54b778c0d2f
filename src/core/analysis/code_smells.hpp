// The code-smell detector: per-language threshold tables, textual rules over single functions and
// classes, rules across entities (duplicate code, feature envy, inappropriate intimacy) and the
// report that collects what they find. No syntax tree is used: the rules count lines, words and
// pattern matches in an entity's source text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/analysis/findings.hpp"
#include "core/analysis/target.hpp"
#include "core/model/entity.hpp"

namespace larkspindle::analysis {

// The limits and the description of one smell for one language. An absent threshold or
// max_parameters keeps the rule that needs it from firing.
struct SmellConfig {
  std::optional<std::uint32_t> threshold;       // a line count, or an indentation width for deep_nesting
  std::optional<std::uint32_t> max_parameters;  // the largest accepted parameter count
  std::optional<std::uint32_t> min_methods;     // lazy_class: fewer methods than this (3 when absent)
  std::optional<std::uint32_t> min_lines;       // lazy_class: more lines than this (20 when absent)
  std::string_view description;
};

using SmellTable = std::unordered_map<std::string, SmellConfig>;

struct CodeSmell {
  std::string smell_type;
  std::string category;
  std::string description;
  std::string file_path;
  std::string entity_name;
  std::string entity_type;  // "function" or "class"
  std::vector<std::string> suggestions;
  std::string evidence;
  double confidence = 0.0;
  std::uint32_t line_number = 0;
  Severity severity = Severity::Info;
};

struct CodeSmellReport {
  std::vector<CodeSmell> smells;  // in the order added
  std::vector<std::string> recommendations;
  std::optional<std::string> most_common_smell;
  double smells_per_function = 0.0;
  double smells_per_class = 0.0;
  double average_confidence = 0.0;
  std::unordered_map<std::string, std::uint64_t> smells_by_type;
  std::unordered_map<std::string, std::uint64_t> smells_by_severity;  // by lower-case severity name
  std::uint64_t total_smells = 0;
  std::uint64_t critical_count = 0;
  std::uint64_t high_count = 0;
  std::uint64_t medium_count = 0;
  std::uint64_t low_count = 0;
  std::uint64_t info_count = 0;

  void add_smell(CodeSmell smell);
  // Averages, the most common smell and the recommendations, for `functions` functions and
  // `classes` classes judged.
  void complete(std::size_t functions, std::size_t classes);
};

class CodeSmellDetector {
 public:
  // The built-in tables; signature groups larger than the default clone chunk size are compared
  // chunk by chunk.
  CodeSmellDetector();
  explicit CodeSmellDetector(std::uint64_t duplicate_chunk_size);

  CodeSmellReport detect(const std::vector<model::Function>& functions, const std::vector<model::Class>& classes,
                         const FileContents& file_contents) const;

  std::vector<CodeSmell> detect_function_smells(const model::Function& function,
                                                const FileContents& file_contents) const;
  std::vector<CodeSmell> detect_class_smells(const model::Class& cls, const FileContents& file_contents) const;
  std::vector<CodeSmell> detect_cross_entity_smells(const std::vector<model::Function>& functions,
                                                    const std::vector<model::Class>& classes,
                                                    const FileContents& file_contents) const;

  // The table for a language of any case; the generic table for a language without one.
  const SmellTable& table_for(std::string_view language) const;

  const std::unordered_map<std::string, SmellTable>& language_configs() const { return language_configs_; }
  const std::unordered_map<std::string, Severity>& severities() const { return severities_; }
  const std::unordered_map<std::string, std::string>& categories() const { return categories_; }

 private:
  CodeSmell make_smell(std::string_view smell_type, std::string description, std::string evidence,
                       std::vector<std::string> suggestions, double confidence) const;
  void find_duplicates(const std::vector<model::Function>& functions, const std::vector<std::string>& texts,
                       std::vector<CodeSmell>& out) const;

  std::unordered_map<std::string, SmellTable> language_configs_;
  std::unordered_map<std::string, Severity> severities_;
  std::unordered_map<std::string, std::string> categories_;
  std::uint64_t duplicate_chunk_size_;
};

// The source text the rules judge: the body, else the entity's line range of its file's text;
// empty when neither gives any.
std::string entity_source_text(std::string_view body, const std::string& file_path,
                               const model::SourceLocation& location, const FileContents& file_contents);
// Lines separated by "\n" (a "\r" before it dropped); a final line break starts no further line.
std::vector<std::string_view> split_lines(std::string_view text);
// The size of the intersection of two sorted lists without repeats.
std::size_t shared_count(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b);
// The number of parameters written in a parameter list such as "(a, b, c)".
std::uint32_t count_parameters(const std::optional<std::string>& parameters);
// Whether a matched number text counts as a magic number (not -1, 0, 1, 2, 10, 100 or 1000).
bool is_magic_number(std::string_view text);

}  // namespace larkspindle::analysis
