/*
 * Finds code smells by counting lines, matching patterns and searching plain text; nothing here
 * parses the code. The constructor fills a table of limits per language plus a severity and a
 * category per smell, and the const detection methods only read them. Each check takes an entity's
 * text from entity_source_text, builds a smell with make_smell and stamps file, name and line on
 * it with placed. detect runs the checks on single functions, then those on single classes, then
 * those that compare entities or look at their references, and feeds it all to one
 * CodeSmellReport. The report counts as smells are added, and complete must come last because it
 * derives rates and recommendations from those counts.
 */
#include "core/analysis/code_smells.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_set>
#include <utility>

#include "core/analysis/job_manager.hpp"
#include "core/analysis/patterns.hpp"
#include "core/log.hpp"
#include "core/model/language_rules.hpp"
#include "core/utils/static_regex.hpp"
#include "core/utils/text.hpp"
#include "core/utils/utf8.hpp"
#include "core/utils/validation.hpp"

namespace larkspindle::analysis {

namespace {

using utils::kUnicodeDigit;
using utils::kUnicodeSpace;
using utils::kUnicodeWordChar;

const larkspindle::log::Logger logger{"larkspindle_core::analysis::code_smells"};

constexpr std::size_t kExcerptChars = 200;

// Three openings of the form `) {` one after another, with anything between them. Like the other
// patterns below it is a function-local static, so it is built on the first call and reused.
const RE2& callback_re() {
  static const auto re = builtin_regex(fmt::format(R"(\){0}*\{{{0}*.*\){0}*\{{{0}*.*\){0}*\{{)", kUnicodeSpace));
  return *re;
}
// Two or more digits starting with 2 to 9 and standing as a word of their own: 42 matches, 7 and
// 15 do not.
const RE2& magic_number_re() {
  static const auto re = builtin_regex(fmt::format(R"(\b[2-9]{}+\b)", kUnicodeDigit));
  return *re;
}
// An access modifier, exactly two words and a semicolon: `private int count;` matches, while a
// field with an initialiser or a further modifier such as final does not.
const RE2& java_field_re() {
  static const auto re =
      builtin_regex(fmt::format(R"((private|public|protected){0}+{1}+{0}+{1}+{0}*;)", kUnicodeSpace, kUnicodeWordChar));
  return *re;
}
// Needs a return type and a name before the parenthesis and a brace after it, so `public int
// size() {` matches and the constructor `public Box() {` does not.
const RE2& java_method_re() {
  static const auto re =
      builtin_regex(fmt::format(R"((private|public|protected){0}*(static{0}*)?{1}+{0}+{1}+{0}*\([^)]*\){0}*\{{)",
                                kUnicodeSpace, kUnicodeWordChar));
  return *re;
}
const RE2& str_lit_re() {
  static const auto re = builtin_regex(R"(["'][^"']*["'])");
  return *re;
}
// A capital letter, at least one more word character and a dot, as in `Math.`. No word boundary is
// asked for in front, so `myList.` matches from its L on.
const RE2& other_class_re() {
  static const auto re = builtin_regex(fmt::format(R"([A-Z]{}+\.)", kUnicodeWordChar));
  return *re;
}
const RE2& num_re() {
  static const auto re = builtin_regex(fmt::format(R"(\b{}+\b)", kUnicodeDigit));
  return *re;
}
// The star lets this match nothing at all, so a line without indentation yields length 0 and not a
// failed match.
const RE2& leading_space_re() {
  static const auto re = builtin_regex(fmt::format("{}*", kUnicodeSpace));
  return *re;
}
// A maximal run of non-whitespace characters.
const RE2& word_re() {
  static const auto re = builtin_regex(R"([^\t\n\v\f\r \x{85}\p{Z}]+)");
  return *re;
}

// Non-overlapping occurrences of a plain text.
std::size_t count_text(std::string_view text, std::string_view needle) {
  // The needle must not be empty, since the search would then never move on. Matches inside longer
  // words count too: "if" is found once in "elif".
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

// Non-overlapping matches of a pattern, each passed to `on_match`.
template <class OnMatch>
void for_each_match(const RE2& re, std::string_view text, OnMatch on_match) {
  re2::StringPiece match;
  std::size_t from = 0;
  // Each search runs over the whole text from an offset, not over a cut-off tail, so a \b at the
  // offset still sees the character before it. The views handed to on_match point into the text
  // and are valid only as long as it is.
  const re2::StringPiece whole(text.data(), text.size());
  while (from <= whole.size() && re.Match(whole, from, whole.size(), RE2::UNANCHORED, &match, 1)) {
    on_match(std::string_view(match.data(), match.size()));
    const auto end = static_cast<std::size_t>(match.data() + match.size() - whole.data());
    // An empty match moves on by one byte; otherwise the same empty match would be found again
    // without end.
    from = match.empty() ? end + 1 : end;
  }
}

std::size_t count_matches(const RE2& re, std::string_view text) {
  std::size_t count = 0;
  for_each_match(re, text, [&](std::string_view) { ++count; });
  return count;
}

std::string excerpt(const std::string& text, bool too_long) {
  return too_long ? utils::truncate_for_display(text, kExcerptChars) + "..." : text;
}
// Length is judged in bytes here and in characters by char_excerpt: 150 characters of three bytes
// each are too long for this one and short enough for the other.
std::string byte_excerpt(const std::string& text) { return excerpt(text, text.size() > kExcerptChars); }
std::string char_excerpt(const std::string& text) { return excerpt(text, utils::count_chars(text) > kExcerptChars); }

// The byte length of the deepest leading whitespace over the non-blank lines.
std::size_t deepest_indentation(const std::vector<std::string_view>& lines) {
  std::size_t deepest = 0;
  for (const auto line : lines) {
    re2::StringPiece match;
    const re2::StringPiece piece(line.data(), line.size());
    const std::size_t indent =
        leading_space_re().Match(piece, 0, piece.size(), RE2::ANCHOR_START, &match, 1) ? match.size() : 0;
    // A line made of whitespace alone has an indent equal to its size and is passed over, so
    // trailing blanks on an empty line cannot pass for deep nesting. A tab adds one byte, the same
    // as a space.
    if (indent < line.size()) deepest = std::max(deepest, indent);
  }
  return deepest;
}

std::string join(const std::vector<std::string_view>& parts, std::size_t count, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < std::min(count, parts.size()); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// The smell's entity fields, taken from the function or class it is about.
template <class Entity>
CodeSmell placed(CodeSmell smell, const Entity& entity, std::string_view entity_type) {
  smell.file_path = entity.file_path;
  smell.entity_name = entity.name;
  smell.entity_type = entity_type;
  smell.line_number = entity.location.start_line;
  return smell;
}

// A smell that has no entry in a language's table is not checked for that language by the
// per-entity detectors. long_method and large_class thresholds are line counts that must be
// exceeded, so 50 lines pass and 51 are reported. The deep_nesting threshold is bytes of
// indentation and is already met at 16, which is four levels of four spaces.
SmellTable python_table() {
  return {
      {"long_method", {.threshold = 50, .description = "Method is too long and may be doing too many things"}},
      {"long_parameter_list",
       {.max_parameters = 7, .description = "Method has too many parameters, consider using a parameter object"}},
      {"large_class", {.threshold = 300, .description = "Class is too large and may have too many responsibilities"}},
      {"complex_conditional", {.description = "Complex conditional with multiple elif statements"}},
      {"deep_nesting", {.threshold = 16, .description = "Code is nested too deeply, consider refactoring"}},
      {"lazy_class",
       {.min_methods = 3, .min_lines = 20, .description = "Class that doesn't do enough to pay for itself"}},
  };
}

// Has no entry for nesting, conditionals or class size, so those checks stay off for JavaScript
// and TypeScript. More than 5 parameters are reported here, against more than 7 for Python.
SmellTable javascript_table() {
  return {
      {"long_function", {.threshold = 50, .description = "Function is too long and may be doing too many things"}},
      {"long_parameter_list", {.max_parameters = 5, .description = "Function has too many parameters"}},
      {"callback_hell", {.description = "Deeply nested callbacks, consider using async/await or promises"}},
  };
}

}  // namespace

// Takes the default chunk size of clone detection, so both comparisons are bounded alike unless a
// caller passes another value.
CodeSmellDetector::CodeSmellDetector() : CodeSmellDetector(AnalysisLimits{}.clone_chunk_size) {}

// Table keys must be lower case, because table_for lowers the language name before it looks it up.
// The Java and generic tables copy entries from the Python and JavaScript ones, so changing a
// limit there changes it here too.
CodeSmellDetector::CodeSmellDetector(std::uint64_t duplicate_chunk_size) : duplicate_chunk_size_(duplicate_chunk_size) {
  const SmellTable python = python_table();
  const SmellTable javascript = javascript_table();
  language_configs_.emplace("python", python);
  language_configs_.emplace("javascript", javascript);
  language_configs_.emplace("typescript", javascript);
  language_configs_.emplace(
      "java", SmellTable{{"long_method", python.at("long_method")},
                         {"large_class", python.at("large_class")},
                         {"data_class", {.description = "Class that only contains data and no behavior"}}});
  language_configs_.emplace(
      "generic",
      SmellTable{{"long_function", javascript.at("long_function")},
                 {"large_class", python.at("large_class")},
                 {"complex_conditional", {.description = "Complex conditional with multiple else-if statements"}}});

  // A smell type used by a detector but absent from this list is still reported, but make_smell
  // gives it Medium severity and a default category.
  static constexpr std::tuple<std::string_view, Severity, std::string_view> kCatalogue[] = {
      {"long_method", Severity::Medium, "implementation"},
      {"long_function", Severity::Medium, "implementation"},
      {"long_parameter_list", Severity::Low, "design"},
      {"large_class", Severity::High, "design"},
      {"god_class", Severity::High, "design"},
      {"feature_envy", Severity::Medium, "design"},
      {"data_clumps", Severity::Low, "design"},
      {"inappropriate_intimacy", Severity::Medium, "coupling"},
      {"lazy_class", Severity::Low, "design"},
      {"speculative_generality", Severity::Medium, "design"},
      {"complex_conditional", Severity::Medium, "implementation"},
      {"magic_numbers", Severity::Low, "implementation"},
      {"deep_nesting", Severity::Medium, "implementation"},
      {"callback_hell", Severity::High, "implementation"},
      {"data_class", Severity::Low, "design"},
      {"duplicate_code", Severity::Medium, "design"},
  };
  for (const auto& [name, severity, category] : kCatalogue) {
    severities_.emplace(name, severity);
    categories_.emplace(name, category);
  }
}

// "Python" finds the python table, and a language without a table of its own, such as Rust, gets
// the generic one. The empty table is static because a reference to it is returned.
const SmellTable& CodeSmellDetector::table_for(std::string_view language) const {
  static const SmellTable kEmpty;
  if (const auto it = language_configs_.find(utils::to_lower_unicode(language)); it != language_configs_.end()) {
    return it->second;
  }
  const auto generic = language_configs_.find("generic");
  return generic != language_configs_.end() ? generic->second : kEmpty;
}

// Leaves file, entity and line unset; callers pass the result through placed to fill them in.
CodeSmell CodeSmellDetector::make_smell(std::string_view smell_type, std::string description, std::string evidence,
                                        std::vector<std::string> suggestions, double confidence) const {
  CodeSmell smell;
  smell.smell_type = smell_type;
  const auto severity = severities_.find(smell.smell_type);
  smell.severity = severity != severities_.end() ? severity->second : Severity::Medium;
  const auto category = categories_.find(smell.smell_type);
  smell.category = category != categories_.end()            ? category->second
                   : smell_type == "inappropriate_intimacy" ? "coupling"
                                                            : "design";
  smell.description = std::move(description);
  smell.evidence = std::move(evidence);
  smell.suggestions = std::move(suggestions);
  smell.confidence = confidence;
  return smell;
}

// The checks are independent of one another, so one function can yield several smells, in the
// order of the checks below.
std::vector<CodeSmell> CodeSmellDetector::detect_function_smells(const model::Function& function,
                                                                 const FileContents& file_contents) const {
  std::vector<CodeSmell> smells;
  const std::string text = entity_source_text(function.body, function.file_path, function.location, file_contents);
  const SmellTable& table = table_for(function.language);
  // With neither a stored body nor usable lines in file_contents there is nothing to measure, so
  // such a function yields no smells, not even one for its parameter list.
  if (text.empty() || table.empty()) return smells;
  const std::string language = utils::to_lower_unicode(function.language);
  const auto lines = split_lines(text);
  const auto add = [&](std::string_view type, std::string description, std::string evidence,
                       std::vector<std::string> suggestions, double confidence) {
    auto smell = make_smell(type, std::move(description), std::move(evidence), std::move(suggestions), confidence);
    smells.push_back(placed(std::move(smell), function, "function"));
  };
  // Null means that the language's table does not ask for this check. Callers also test the
  // optional limit before they use it.
  const auto entry = [&](std::string_view name) -> const SmellConfig* {
    const auto it = table.find(std::string(name));
    return it != table.end() ? &it->second : nullptr;
  };

  // Java's table names its length entry long_method, so take whichever of the two names it holds.
  std::string_view length_name =
      model::applies_to(model::LanguageRule::long_method_name, language) ? "long_method" : "long_function";
  if (!entry(length_name) && entry("long_method")) length_name = "long_method";
  if (const auto* config = entry(length_name); config && config->threshold && lines.size() > *config->threshold) {
    add(length_name, std::string(config->description), byte_excerpt(text),
        {fmt::format("Break down {} into smaller methods", function.name),
         "Extract logical units into separate functions", "Consider using the Extract Method refactoring pattern"},
        0.9);
  }
  // Every listed parameter counts, self included: a Python method with self and six others has 7
  // and passes, and one more is reported. An absent parameter list counts as 0.
  if (const auto* config = entry("long_parameter_list");
      config && config->max_parameters && count_parameters(function.parameters) > *config->max_parameters) {
    add("long_parameter_list", std::string(config->description), function.parameters.value_or(""),
        {"Consider using a parameter object", "Group related parameters into a class or struct",
         "Use builder pattern for complex parameter combinations"},
        0.8);
  }
  if (const auto* config = entry("complex_conditional")) {
    // Plain text search, so words in comments and strings count as well. The "\n" variants catch
    // statements at the start of a line, which have no space in front of them.
    const std::size_t ifs = count_text(text, " if ") + count_text(text, "\nif ");
    // " else if " also contains " if ", so an else-if chain raises both counts, while " elif "
    // raises only this one. One if with four elif branches is reported; with three it is not.
    const std::size_t elses = count_text(text, " elif ") + count_text(text, "\nelif ") + count_text(text, " else if ");
    if (ifs >= 1 && elses >= 4) {
      add("complex_conditional", std::string(config->description), char_excerpt(text),
          {"Consider using polymorphism instead of complex conditionals",
           "Extract conditional logic into separate methods", "Use strategy pattern or lookup tables"},
          0.7);
    }
  }
  if (const auto* config = entry("deep_nesting"); config && config->threshold) {
    const std::size_t deepest = deepest_indentation(lines);
    if (deepest >= *config->threshold) {
      add("deep_nesting", std::string(config->description), fmt::format("Maximum indentation: {} spaces", deepest),
          {"Extract nested code into separate methods", "Use guard clauses to reduce nesting",
           "Consider early return patterns"},
          0.8);
    }
  }
  if (entry("magic_numbers")) {
    std::vector<std::string_view> numbers;
    for_each_match(magic_number_re(), text, [&](std::string_view number) {
      if (is_magic_number(number)) numbers.push_back(number);
    });
    if (numbers.size() >= 3) {
      add("magic_numbers", "Magic numbers should be replaced with named constants",
          fmt::format("Magic numbers found: {}", join(numbers, 5, ", ")),
          {"Replace magic numbers with named constants", "Define configuration values in a central location",
           "Use enumeration for related numeric values"},
          0.6);
    }
  }
  const auto* callbacks = entry("callback_hell");
  // An entry in the table is not enough: the language rule must hold for the lower-cased language
  // name as well.
  if (callbacks && model::applies_to(model::LanguageRule::callback_nesting, language) &&
      RE2::PartialMatch(text, callback_re())) {
    add("callback_hell", std::string(callbacks->description), "Deeply nested callback pattern detected",
        {"Convert callbacks to async/await", "Use Promise-based APIs", "Consider using async libraries"}, 0.7);
  }
  return smells;
}

// Works like detect_function_smells, with the class's own body or file lines as the text and its
// line count taken once for the checks below.
std::vector<CodeSmell> CodeSmellDetector::detect_class_smells(const model::Class& cls,
                                                              const FileContents& file_contents) const {
  std::vector<CodeSmell> smells;
  const std::string text = entity_source_text(cls.body, cls.file_path, cls.location, file_contents);
  const SmellTable& table = table_for(cls.language);
  if (text.empty() || table.empty()) return smells;
  const std::size_t line_count = split_lines(text).size();
  const auto add = [&](std::string_view type, std::string description, std::string evidence,
                       std::vector<std::string> suggestions, double confidence) {
    auto smell = make_smell(type, std::move(description), std::move(evidence), std::move(suggestions), confidence);
    smells.push_back(placed(std::move(smell), cls, "class"));
  };

  if (const auto it = table.find("large_class");
      it != table.end() && it->second.threshold && line_count > *it->second.threshold) {
    add("large_class", std::string(it->second.description), byte_excerpt(text),
        {fmt::format("Split {} into smaller, focused classes", cls.name),
         "Extract related functionality into separate classes", "Apply Single Responsibility Principle"},
        0.9);
  }
  if (const auto it = table.find("lazy_class"); it != table.end()) {
    // Methods are counted by their keyword followed by a space, so "async def " counts once and
    // the same words inside a docstring count too.
    const std::size_t methods = count_text(text, "def ") + count_text(text, "function ") + count_text(text, "fn ");
    // Both conditions must hold: with the Python limits, a class of 30 lines and two methods is
    // reported, while one of 20 lines or fewer is left alone however few methods it has. The
    // fallbacks equal the Python table's values.
    if (methods < it->second.min_methods.value_or(3) && line_count > it->second.min_lines.value_or(20)) {
      add("lazy_class", std::string(it->second.description), fmt::format("Methods: {}, Lines: {}", methods, line_count),
          {"Add more functionality to make the class useful", "Consider merging with a related class",
           "Remove the class if it's not adding value"},
          0.7);
    }
  }
  if (table.contains("data_class") &&
      model::applies_to(model::LanguageRule::java_data_classes, utils::to_lower_unicode(cls.language))) {
    const std::size_t fields = count_matches(java_field_re(), text);
    const std::size_t methods = count_matches(java_method_re(), text);
    // Four plain fields and at most one method make a data class. What counts as either is decided
    // by java_field_re and java_method_re alone.
    if (fields > 3 && methods <= 1) {
      add("data_class", "Class that only contains data and no behavior",
          fmt::format("Fields: {}, Methods: {}", fields, methods),
          {"Add behavior methods to the class", "Consider using records or value objects if language supports them",
           "Apply the 'Tell, Don't Ask' principle"},
          0.8);
    }
  }
  return smells;
}

// These checks do not consult the language tables, so they run for functions and classes of every
// language.
std::vector<CodeSmell> CodeSmellDetector::detect_cross_entity_smells(const std::vector<model::Function>& functions,
                                                                     const std::vector<model::Class>& classes,
                                                                     const FileContents& file_contents) const {
  std::vector<CodeSmell> smells;
  // Parallel to functions: texts[i] belongs to functions[i], with an empty string where no source
  // was found. Both the duplicate search and the loop below use it, so each text is fetched only
  // once.
  std::vector<std::string> texts;
  texts.reserve(functions.size());
  for (const auto& function : functions) {
    texts.push_back(entity_source_text(function.body, function.file_path, function.location, file_contents));
  }
  find_duplicates(functions, texts, smells);

  for (std::size_t i = 0; i < functions.size(); ++i) {
    const auto& function = functions[i];
    const std::string& text = texts[i];
    // Only a function that belongs to a class can envy another one; free functions are passed
    // over.
    if (!function.parent_class || text.empty()) continue;
    const std::size_t own = count_text(text, "self.") + count_text(text, "this.");
    // Every dot counts as a reference, including those in decimal numbers and strings. Subtracting
    // the self and this references leaves the ones taken as foreign.
    const std::size_t dots = static_cast<std::size_t>(std::count(text.begin(), text.end(), '.'));
    const std::size_t other = dots > own ? dots - own : 0;
    std::unordered_set<std::string_view> external;
    // Only the part of a word before its first dot is kept, so `order.total` and `order.tax` add
    // the single name `order`. A word that starts with a dot, as in a chained call on a new line,
    // adds nothing.
    for_each_match(word_re(), text, [&](std::string_view word) {
      const auto dot = word.find('.');
      if (dot == std::string_view::npos) return;
      const auto name = word.substr(0, dot);
      if (!name.empty() && name != "self" && name != "this") external.insert(name);
    });
    // A text without references gets ratio 1.0, which avoids dividing by zero and keeps it from
    // being reported.
    const double ratio = own + other == 0 ? 1.0 : static_cast<double>(own) / static_cast<double>(own + other);
    // With 1 own and 9 other references over four names the ratio is 0.1: reported, with
    // confidence 0.7 because 0.1 is not below 0.1. With 1 own and 19 others it is 0.05 and the
    // confidence is 0.9.
    if (ratio < 0.2 && external.size() > 3 && other > 3) {
      auto smell = make_smell(
          "feature_envy", "Method uses more data from other classes than its own",
          fmt::format("Own refs: {}, Other refs: {}, Self ratio: {:.0f}%, Distinct other types: {}", own, other,
                      ratio * 100.0, external.size()),
          {"Move method to the class it's most interested in", "Extract method to a separate class that owns the data",
           "Consider using parameter objects to reduce coupling"},
          ratio < 0.1 ? 0.9 : 0.7);
      smells.push_back(placed(std::move(smell), function, "function"));
    }
  }

  for (const auto& cls : classes) {
    const std::string text = entity_source_text(cls.body, cls.file_path, cls.location, file_contents);
    if (text.empty()) continue;
    // Occurrences are counted, not distinct names, so eleven uses of one class are enough to be
    // reported.
    const std::size_t references = count_matches(other_class_re(), text);
    if (references <= 10) continue;
    auto smell = make_smell("inappropriate_intimacy", "Class is too closely coupled with many other classes",
                            fmt::format("External class references: {}", references),
                            {"Reduce direct dependencies between classes",
                             "Use interfaces or abstract classes to decouple", "Consider applying Law of Demeter"},
                            0.6);
    smells.push_back(placed(std::move(smell), cls, "class"));
  }
  return smells;
}

// Functions are compared only within a group of equal structural signature. A group can hold tens
// of thousands of trivial functions, so a group above the chunk size is compared in consecutive
// chunks, as clone detection does; pairs across chunks are not compared.
void CodeSmellDetector::find_duplicates(const std::vector<model::Function>& functions,
                                        const std::vector<std::string>& texts, std::vector<CodeSmell>& out) const {
  // The map only yields an index into groups. Walking the vector instead keeps groups in the order
  // they were first seen, so the order of the findings does not depend on hashing.
  std::unordered_map<std::string, std::size_t> group_of;
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < functions.size(); ++i) {
    if (texts[i].empty()) continue;
    // The normalised copy serves only the signature; replacing string literals keeps an "if"
    // inside a message from being counted. The later comparison uses the original lines, so two
    // lines that differ in one literal are different lines.
    std::string normalized = texts[i];
    RE2::GlobalReplace(&normalized, num_re(), "NUM");
    RE2::GlobalReplace(&normalized, str_lit_re(), "STR");
    // Two functions that differ in any of these counts are never compared, however alike their
    // lines are. The words are found inside longer ones too, so "format" adds to the count of
    // "for".
    const std::string signature =
        fmt::format("params:{}_if:{}_for:{}_while:{}", count_parameters(functions[i].parameters),
                    count_text(normalized, "if"), count_text(normalized, "for"), count_text(normalized, "while"));
    const auto [it, inserted] = group_of.try_emplace(signature, groups.size());
    if (inserted) groups.emplace_back();
    groups[it->second].push_back(i);
  }

  // Each distinct line gets one number, so a line set is a sorted list of numbers and two sets
  // meet in one merge, without hashing a line again for every pair.
  std::unordered_map<std::string_view, std::uint32_t> line_ids;
  std::vector<std::vector<std::uint32_t>> line_sets(functions.size());
  for (const auto& group : groups) {
    // A function alone in its group has nothing to be compared with, so its lines are not numbered
    // at all.
    if (group.size() < 2) continue;
    for (const auto i : group) {
      auto& set = line_sets[i];
      for (const auto line : split_lines(texts[i])) {
        // The map's size is read before the insertion, so new lines get 0, 1, 2 and so on, and a
        // known line keeps its number. The keys are views into texts, which must stay unchanged
        // while this map is in use.
        set.push_back(line_ids.try_emplace(line, static_cast<std::uint32_t>(line_ids.size())).first->second);
      }
      // shared_count relies on this order, and removing repeats makes it a set: a line such as a
      // lone closing brace counts once, however often it occurs.
      std::sort(set.begin(), set.end());
      set.erase(std::unique(set.begin(), set.end()), set.end());
    }
    // A configured size of 0 means one chunk for the whole group. The result is never 0, which the
    // loop below needs in order to advance. A group of 5 with size 2 is compared as 0-1, 2-3 and 4
    // alone.
    const std::size_t chunk = duplicate_chunk_size_ == 0 || duplicate_chunk_size_ >= group.size()
                                  ? group.size()
                                  : static_cast<std::size_t>(duplicate_chunk_size_);
    if (chunk < group.size()) {
      logger()->warn("Duplicate-code check: {} functions with one signature compared in chunks of {}.", group.size(),
                     chunk);
    }
    for (std::size_t begin = 0; begin < group.size(); begin += chunk) {
      const std::size_t end = std::min(begin + chunk, group.size());
      for (std::size_t a = begin; a < end; ++a) {
        const auto& first = line_sets[group[a]];
        for (std::size_t b = a + 1; b < end; ++b) {
          const auto& second = line_sets[group[b]];
          const auto [small, large] =
              first.size() <= second.size() ? std::pair{&first, &second} : std::pair{&second, &first};
          // The Jaccard index cannot exceed |small| / |large|: skip pairs that cannot pass.
          if (large->empty() || static_cast<double>(small->size()) / static_cast<double>(large->size()) <= 0.8) {
            continue;
          }
          // Two sets of 10 lines sharing 9 give 9 / (10 + 10 - 9) = 0.82 and are reported; sharing
          // 8 gives 8 / 12 = 0.67 and they are not.
          const std::size_t shared = shared_count(*small, *large);
          const double similarity =
              static_cast<double>(shared) / static_cast<double>(small->size() + large->size() - shared);
          if (similarity <= 0.8) continue;
          // The smell is placed on the earlier function and names the later one only in its
          // evidence. There is one smell per pair, so three identical functions in one chunk yield
          // three.
          const auto& function = functions[group[a]];
          const auto& twin = functions[group[b]];
          auto smell =
              make_smell("duplicate_code", "Duplicate or very similar code found",
                         fmt::format("Similar to {} in {}", twin.name, twin.file_path),
                         {"Extract common code into a shared function",
                          "Use inheritance or composition to share behavior", "Consider template method pattern"},
                         similarity);
          out.push_back(placed(std::move(smell), function, "function"));
        }
      }
    }
    // A function is in one group only, so its set is not needed again. Releasing it here means
    // that just one group's sets are held at a time.
    for (const auto i : group) line_sets[i] = {};
  }
}

CodeSmellReport CodeSmellDetector::detect(const std::vector<model::Function>& functions,
                                          const std::vector<model::Class>& classes,
                                          const FileContents& file_contents) const {
  CodeSmellReport report;
  for (const auto& function : functions) {
    for (auto& smell : detect_function_smells(function, file_contents)) report.add_smell(std::move(smell));
  }
  for (const auto& cls : classes) {
    for (auto& smell : detect_class_smells(cls, file_contents)) report.add_smell(std::move(smell));
  }
  for (auto& smell : detect_cross_entity_smells(functions, classes, file_contents)) {
    report.add_smell(std::move(smell));
  }
  report.complete(functions.size(), classes.size());
  return report;
}

// Keeps every counter in step with the list, so smells should be added through here and not pushed
// onto the list directly.
void CodeSmellReport::add_smell(CodeSmell smell) {
  ++total_smells;
  switch (smell.severity) {
    case Severity::Critical:
      ++critical_count;
      break;
    case Severity::High:
      ++high_count;
      break;
    case Severity::Medium:
      ++medium_count;
      break;
    case Severity::Low:
      ++low_count;
      break;
    case Severity::Info:
      ++info_count;
      break;
  }
  ++smells_by_type[smell.smell_type];
  // complete looks up "critical" and "high" in this map, so its messages depend on display_name
  // spelling them that way.
  ++smells_by_severity[std::string(display_name(smell.severity))];
  // The move comes last because the counters above still read the smell's type and severity.
  smells.push_back(std::move(smell));
}

void CodeSmellReport::complete(std::size_t functions, std::size_t classes) {
  const auto n = static_cast<double>(smells.size());
  smells_per_function = functions == 0 ? 0.0 : n / static_cast<double>(functions);
  smells_per_class = classes == 0 ? 0.0 : n / static_cast<double>(classes);
  most_common_smell.reset();
  std::uint64_t most = 0;
  for (const auto& [type, count] : smells_by_type) {
    // With >=, the type that comes later in the map's order wins a tie.
    if (!most_common_smell || count >= most) {
      most_common_smell = type;
      most = count;
    }
  }
  double confidence = 0.0;
  for (const auto& smell : smells) confidence += smell.confidence;
  average_confidence = smells.empty() ? 0.0 : confidence / n;

  // Earlier recommendations are dropped, and a report without smells ends up with the single
  // message below.
  recommendations.clear();
  if (smells.empty()) {
    recommendations.emplace_back("✅ No code smells detected. Code quality appears to be good!");
    return;
  }
  // Looks up without inserting, so asking for a severity that was never seen does not leave a zero
  // entry in the report's map.
  const auto count_of = [](const auto& map, const std::string& key) {
    const auto it = map.find(key);
    return it != map.end() ? it->second : std::uint64_t{0};
  };
  const auto has = [&](const char* type) { return smells_by_type.contains(type); };
  if (const auto k = count_of(smells_by_severity, "critical"); k > 0) {
    recommendations.push_back(fmt::format("🚨 {} critical code smells found. Address these immediately.", k));
  }
  if (const auto h = count_of(smells_by_severity, "high"); h > 0) {
    recommendations.push_back(
        fmt::format("⚠️ {} high-severity code smells found. Prioritize these for refactoring.", h));
  }
  if (most_common_smell) {
    recommendations.push_back(
        fmt::format("🔧 Most common smell: {} ({} occurrences). Focus refactoring efforts on this pattern.",
                    *most_common_smell, most));
  }
  if (has("duplicate_code")) {
    recommendations.emplace_back("🔄 Duplicate code detected. Consider extracting common functionality.");
  }
  if (has("large_class") || has("god_class")) {
    recommendations.emplace_back("🏗️ Large classes detected. Apply Single Responsibility Principle.");
  }
  if (has("long_method") || has("long_function")) {
    recommendations.emplace_back("📏 Long functions detected. Break them into smaller, focused methods.");
  }
  if (has("complex_conditional")) {
    recommendations.emplace_back("🔀 Complex conditionals detected. Consider polymorphism or strategy patterns.");
  }
}

// Walks both lists once, always stepping past the smaller number, so both must be sorted in
// ascending order and free of repeats. For {1, 3, 5} and {3, 4, 5} it steps past 1, counts 3,
// steps past 4, counts 5 and returns 2.
std::size_t shared_count(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  std::size_t shared = 0;
  for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end();) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      ++shared;
      ++i;
      ++j;
    }
  }
  return shared;
}

// The lines are views into the text, so the text must outlive them. A final newline does not add
// an empty line: "a\n\nb\n" gives "a", "" and "b", and an empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    auto end = text.find('\n', from);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(from, end - from);
    // A carriage return is dropped only where a newline follows; on a last line without one it
    // stays.
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    from = next;
  }
  return lines;
}

std::string entity_source_text(std::string_view body, const std::string& file_path,
                               const model::SourceLocation& location, const FileContents& file_contents) {
  // A stored body wins over the file; the location is used only when the body is empty.
  if (!body.empty()) return std::string(body);
  const auto file = file_contents.find(file_path);
  if (file == file_contents.end()) return {};
  const auto lines = split_lines(file->second);
  const std::size_t start = location.start_line == 0 ? 0 : location.start_line - 1;
  // An end beyond the file is cut to its last line, so a location that is too long still yields
  // what is there. A start beyond the file, or an end before the start, yields an empty text.
  const std::size_t end = std::min<std::size_t>(location.end_line, lines.size());
  if (start >= lines.size() || end < start) return {};
  std::string text;
  for (std::size_t i = start; i < end; ++i) {
    if (i > start) text += '\n';
    text += lines[i];
  }
  return text;
}

// Splits at every comma without regard to nested brackets, so `(Map<K, V> m)` counts as 2. Blank
// pieces are skipped, so the trailing comma in `(a, b,)` adds nothing.
std::uint32_t count_parameters(const std::optional<std::string>& parameters) {
  if (!parameters) return 0;
  const auto trim = [](std::string_view text) {
    const auto first = text.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string_view::npos) return std::string_view{};
    return text.substr(first, text.find_last_not_of(" \t\n\r\f\v") - first + 1);
  };
  std::string_view text = trim(*parameters);
  if (text.empty() || text == "()") return 0;
  // The outer parentheses are optional: "(a, b)" and "a, b" both give 2. The text is trimmed again
  // afterwards so that "( )" gives 0.
  if (text.size() >= 2 && text.front() == '(' && text.back() == ')') text = text.substr(1, text.size() - 2);
  text = trim(text);
  if (text.empty()) return 0;
  std::uint32_t count = 0;
  for (std::size_t from = 0;;) {
    const auto comma = text.find(',', from);
    if (!trim(text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from)).empty()) {
      ++count;
    }
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return count;
}

// Says whether a number deserves a name; only the few common values listed at the end do not.
bool is_magic_number(std::string_view text) {
  std::string_view digits = text;
  const bool negative = digits.starts_with('-');
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  // A bare sign, or anything but ASCII digits after it, counts as magic; this covers decimal
  // digits of other scripts, which from_chars could not read.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return true;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number too large for 64 bits fails to parse and counts as magic.
  if (error != std::errc{} || end != digits.data() + digits.size()) return true;
  // The sign was stripped before parsing, so the value is not negative here and negating it cannot
  // overflow.
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) return true;
  // Only -1 is exempt among the negative numbers: 2 is common, while -2 and 3 are magic.
  static constexpr std::int64_t kCommon[] = {-1, 0, 1, 2, 10, 100, 1000};
  return std::find(std::begin(kCommon), std::end(kCommon), value) == std::end(kCommon);
}

}  // namespace larkspindle::analysis
