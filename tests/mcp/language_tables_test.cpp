// The language registry against every per-language table it lists, from the parser up to the MCP
// tools: each language has a row in each table read for its kind, or the table says why it needs
// none. Here rather than in the registry's own tests since the tables live in higher layers.
#include "core/model/language_tables.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <ranges>
#include <set>
#include <span>
#include <string>
#include <utility>

#include "core/analysis/code_smells.hpp"
#include "core/analysis/cross_file.hpp"
#include "core/analysis/language_analysis_config.hpp"
#include "core/config/profiles.hpp"
#include "core/parser/compiled_grammars.hpp"
#include "core/parser/extract/builders.hpp"
#include "core/parser/extract/modifiers.hpp"
#include "core/parser/extract/names.hpp"
#include "core/parser/language_node_config.hpp"
#include "core/parser/languages.hpp"
#include "core/parser/relations/filters.hpp"
#include "core/parser/relations/imports.hpp"
#include "core/parser/relations/site_reader.hpp"
#include "core/parser/reserved_words.hpp"
#include "core/utils/text.hpp"
#include "lsp/architecture/architecture.hpp"
#include "lsp/config/config.hpp"
#include "lsp/manager/server_tables.hpp"
#include "mcp/core_module/modification_diff.hpp"
#include "support/test_support.hpp"

namespace larkspindle {
namespace {

namespace fs = std::filesystem;
using model::Language;
using Covers = std::function<bool(const Language&)>;

// Compares with == along the whole range, so a range of std::string can be searched for a
// std::string_view without building a string. It also takes views, such as the row names that
// rule_faults projects out of its rows.
template <typename Range, typename Value>
bool holds(const Range& range, const Value& value) {
  return std::ranges::find(range, value) != std::ranges::end(range);
}

// Extensions are held without their leading dot, which is why callers build names as "f." plus the
// extension. One known extension is enough, and a language without extensions gets false.
bool any_extension(const Language& language, const std::function<bool(std::string_view)>& known) {
  return std::ranges::any_of(language.extensions, known);
}

// Files the parser's detection does not recognise are left out of the set, so a fixture counts
// only for the language detected in it, whatever its file name suggests.
std::set<std::string> fixture_languages() {
  std::set<std::string> languages;
  for (const auto& entry : fs::directory_iterator(testing::fixtures_dir() / "extract" / "languages")) {
    // The .tsv files are passed over before detection, so they can never stand in for a language's
    // fixture.
    if (entry.path().extension() == ".tsv") continue;
    // Detection gets the contents as well as the path, so a fixture may be told apart by its text
    // where its name alone does not settle it.
    if (const auto language = parser::detect_language(entry.path(), testing::read_file(entry.path())))
      languages.insert(*language);
  }
  return languages;
}

// True as soon as one template has an entry for the language. Template entries mix two forms,
// extensions with a leading dot and whole file names, and each form is looked up in its own field
// of the row.
bool profiles_list(const Language& language) {
  const config::ConfigurationTemplates templates;
  for (const std::string* name : templates.list_templates()) {
    for (const std::string& entry : templates.get_template(*name)->extensions) {
      // Entries are lowered before the comparison, so the registry's side has to be in lower case
      // to match. An entry ".PY" becomes ".py", loses its dot and is looked for as "py" among the
      // extensions; an entry without a dot is compared whole with the file names.
      const std::string lower = utils::to_lower_unicode(entry);
      if (lower.starts_with('.') ? holds(language.extensions, std::string_view(lower).substr(1))
                                 : holds(language.file_names, std::string_view(lower)))
        return true;
    }
  }
  return false;
}

// Asks the detector by example: a temporary folder gets one empty file per extension, and any
// detected language counts. Since the folder holds nothing else, a detection can only come from
// this language's extensions; a language without extensions leaves the folder empty.
bool architecture_detects(const Language& language) {
  const testing::TempDir dir;
  for (const std::string_view extension : language.extensions) dir.write(fmt::format("f.{}", extension), "");
  return !lsp::LspArchitectureManager::detect_languages(dir.path()).empty();
}

// How each place of model::language_tables() is asked whether it has a row for a language.
const std::map<std::string_view, Covers>& coverage() {
  // Built once, on the first call. Each key must equal the place of a table in
  // model::language_tables() letter for letter, because table_faults finds the check by that
  // string and the first test compares the two sets both ways. Most checks ask by the language's
  // name, but the compiled grammars and the site reader ask by its grammar, so a dialect sharing a
  // grammar passes those two without a row of its own.
  static const std::map<std::string_view, Covers> checks = {
      {"core/parser/compiled_grammars.cpp",
       [](const Language& l) {
         // GraphQL alone may lack a compiled grammar, and only in a build where
         // LARKSPINDLE_HAVE_GRAPHQL is zero. With the flag set, a null grammar is a missing row as
         // for any other language.
         return parser::compiled_grammar(l.grammar) != nullptr || (l.name == "graphql" && !LARKSPINDLE_HAVE_GRAPHQL);
       }},
      {"core/parser/language_node_config.cpp", [](const Language& l) { return holds(parser::configured_languages(), l.name); }},
      {"core/parser/extract/modifiers.cpp", [](const Language& l) { return parser::has_modifier_words(l.name); }},
      {"core/parser/extract/names.cpp", [](const Language& l) { return parser::has_name_routine(l.name); }},
      {"core/parser/extract/builders.cpp", [](const Language& l) { return parser::has_soft_keywords(l.name); }},
      {"core/parser/reserved_words.cpp", [](const Language& l) { return parser::has_reserved_words(l.name); }},
      {"core/parser/relations/imports.cpp", [](const Language& l) { return parser::has_import_rules(l.name); }},
      {"core/parser/relations/site_reader.cpp", [](const Language& l) { return parser::has_site_syntax(l.grammar); }},
      {"core/parser/relations/filters.cpp",
       [](const Language& l) { return parser::cross_file::has_builtin_names(l.name); }},
      {"core/config/profiles.cpp", profiles_list},
      {"core/analysis/cross_file_imports.cpp",
       [](const Language& l) {
         // The content passed is empty, so the answer rests on the extension alone.
         const analysis::CrossFileAnalyzer analyzer;
         return any_extension(l, [&](std::string_view e) {
           return analyzer.detect_file_language(fmt::format("f.{}", e), "").has_value();
         });
       }},
      {"core/analysis/language_analysis_config.cpp",
       [](const Language& l) { return analysis::language_configs().contains(std::string(l.name)); }},
      {"core/analysis/code_smells.cpp",
       [](const Language& l) { return analysis::CodeSmellDetector().language_configs().contains(std::string(l.name)); }},
      {"lsp/manager/server_tables.cpp",
       [](const Language& l) {
         // A language is covered when one catalogue server lists one of its extensions. A server
         // id without an extension list simply does not match.
         return std::ranges::any_of(lsp::kCatalogueServerIds, [&](std::string_view id) {
           const auto extensions = lsp::generated_registry::extensions(id);
           return extensions && any_extension(l, [&](std::string_view e) { return holds(*extensions, e); });
         });
       }},
      {"lsp/config/presets.cpp",
       [](const Language& l) {
         return std::ranges::any_of(lsp::Config::default_config().lsp_servers, [&](const lsp::LspServerConfig& s) {
           return any_extension(l, [&](std::string_view e) { return holds(s.extensions, e); });
         });
       }},
      {"lsp/architecture/architecture.cpp", architecture_detects},
      {"mcp/core_module/modification_diff.cpp",
       [](const Language& l) {
         return any_extension(l, [](std::string_view e) { return mcp::parser_language(fmt::format("f.{}", e)).has_value(); });
       }},
      {"tests/fixtures/extract/languages",
       [](const Language& l) {
         // The fixture folder is read and parsed for detection once, on the first language asked
         // about, and the set is reused for all later ones.
         static const std::set<std::string> fixtures = fixture_languages();
         return fixtures.contains(std::string(l.name));
       }},
  };
  return checks;
}

// For each table: each language of `rows` of a kind it is read for has a row, or the table says why
// it needs none.
std::vector<std::string> table_faults(std::span<const Language> rows) {
  // Takes the rows as a parameter instead of reading the registry itself, so that the planted test
  // can run the same checks over a copy with one more row.
  std::vector<std::string> faults;
  for (const auto& table : model::language_tables()) {
    const auto check = coverage().find(table.place);
    // A table without a check is passed over here, since there is nothing to ask; the test over
    // the registry reports it as listed but unreadable.
    if (check == coverage().end()) continue;
    for (const auto& language : rows) {
      if (!holds(table.kinds, language.kind)) continue;
      const bool has_row = check->second(language);
      // The two answers must differ. Neither a row nor an exemption is a gap, and both together
      // mean the exemption is out of date. For the planted dialect both are false in a table read
      // by name, which gives "no row for planted".
      const bool needs_none = holds(table.without, language.name);
      if (!has_row && !needs_none) faults.push_back(fmt::format("{}: no row for {}", table.place, language.name));
      if (has_row && needs_none)
        faults.push_back(fmt::format("{}: has a row for {}, listed as needing none", table.place, language.name));
    }
  }
  return faults;
}

// Beyond the rows themselves, this keeps the list of tables and the checks in step: a table added
// to one side only is a fault. Faults are gathered and printed together, so one run shows
// everything left to do when a language is added.
TEST(LanguageTablesTest, EveryLanguageHasARowInEveryTableOrTheTableSaysWhyNot) {
  std::vector<std::string> faults = table_faults(model::language_registry());
  std::set<std::string_view> places;
  for (const auto& table : model::language_tables()) {
    places.insert(table.place);
    if (!coverage().contains(table.place))
      faults.push_back(fmt::format("{}: listed, but this test does not know how to read it", table.place));
    // Places are relative to src, except those beginning with "tests/", which are relative to the
    // source root. So "core/config/profiles.cpp" is looked for under src, and
    // "tests/fixtures/extract/languages" directly under the root. A directory passes too, as only
    // existence is asked.
    const fs::path file = testing::source_dir() / (table.place.starts_with("tests/") ? "" : "src") / table.place;
    if (!fs::exists(file)) faults.push_back(fmt::format("{}: no such file", table.place));
    // Both are empty or both are filled: a reason without languages is as much a fault as
    // languages without a reason.
    if (table.without.empty() != table.why_without.empty())
      faults.push_back(fmt::format("{}: languages needing no row and the reason go together", table.place));
    // table_faults only consults an exemption for a known language of a kind the table is read
    // for. Any other name would sit in the list without effect, so it is reported here.
    for (const std::string_view name : table.without) {
      const Language* language = model::find_language(name);
      if (language == nullptr || !holds(table.kinds, language->kind))
        faults.push_back(fmt::format("{}: needs no row for {}, which it is not read for", table.place, name));
    }
  }
  // The other direction: a check whose table has left the list would never run, because
  // table_faults starts from the listed tables.
  for (const auto& [place, _] : coverage())
    if (!places.contains(place)) faults.push_back(fmt::format("{}: read here but not listed", place));
  EXPECT_TRUE(faults.empty()) << fmt::format("{}", fmt::join(faults, "\n"));
}

// The family of `name` among `rows`, as model::language_family gives it over the registry.
std::string_view family_in(std::span<const Language> rows, std::string_view name) {
  // A language of no family forms one by itself, under its own name, and so does a name that is
  // not among the rows. The search goes over the given rows so that a planted row's family is
  // seen. In the fallback the result is a view of the argument, so the caller's string must
  // outlive it.
  const auto row = std::ranges::find(rows, name, &Language::name);
  return row == rows.end() || row->family == model::LanguageFamily::none ? name : model::family_name(row->family);
}

// Both rule_faults and grammar_faults print rules through this label, and the planted test
// searches the faults for it, so all three must keep using the same text.
std::string rule_label(const model::LanguageRuleRow& row) { return fmt::format("{} ({})", row.place, row.what); }

// For each rule limited to named languages: every name is a language of `rows`, and every language
// of a family it touches is either named or left out with a reason.
std::vector<std::string> rule_faults(std::span<const Language> rows) {
  std::vector<std::string> faults;
  const auto known = [&](std::string_view name) { return holds(std::views::transform(rows, &Language::name), name); };
  for (const auto& row : model::kLanguageRules) {
    // Puts the rule's label before each text, so that every message from this function says which
    // rule it concerns.
    const auto fault = [&](std::string text) { faults.push_back(fmt::format("{}: {}", rule_label(row), text)); };
    if (!fs::exists(testing::source_dir() / "src" / row.place)) fault("no such file");
    if (row.without.empty() != row.why_without.empty()) fault("languages left out and the reason go together");
    // The families the rule touches come from the languages it names, so this set must be complete
    // before the left-out names and the remaining rows are compared with it.
    std::set<std::string_view> families;
    for (const std::string_view name : row.languages) {
      if (!known(name)) fault(fmt::format("names {}, which the registry does not know", name));
      families.insert(family_in(rows, name));
    }
    // A language may only be left out if it shares a family with a named one; otherwise the rule
    // would not have asked about it in the first place.
    for (const std::string_view name : row.without) {
      if (!known(name))
        fault(fmt::format("leaves out {}, which the registry does not know", name));
      else if (!families.contains(family_in(rows, name)))
        fault(fmt::format("leaves out {}, of no family it names", name));
      if (row.languages.contains(name)) fault(fmt::format("names {} and leaves it out", name));
    }
    // This loop is what catches a newly added language. A planted row of family c meets a rule
    // naming "c": the set holds "c", the row is neither named nor left out, and a fault follows.
    // With no family the same row counts as family "planted", is in no set and passes unnoticed,
    // which is the gap grammar_faults closes.
    for (const auto& language : rows) {
      const std::string_view family = family_in(rows, language.name);
      if (families.contains(family) && !row.languages.contains(language.name) && !row.without.contains(language.name))
        fault(fmt::format("{} is of the {} family, neither named nor left out", language.name, family));
    }
  }
  return faults;
}

// A language reading a grammar that an earlier row reads is a dialect of that row's language, so
// of its family; outside it, it would escape every rule of the family. Each fault names those rules.
std::vector<std::string> grammar_faults(std::span<const Language> rows) {
  std::vector<std::string> faults;
  std::map<std::string_view, const Language*> first_reader;
  for (const auto& language : rows) {
    // Only parsed languages are compared; for the other kinds the grammar field is not consulted.
    if (language.kind != model::LanguageKind::parsed) continue;
    // emplace leaves an existing entry alone, so the earliest row reading a grammar stays its
    // owner and later readers are measured against it. The order of the rows therefore decides
    // which language is reported as the dialect.
    const auto [owner, first] = first_reader.emplace(language.grammar, &language);
    if (first || owner->second->family == language.family) continue;
    const std::string_view family = family_in(rows, owner->second->name);
    std::vector<std::string> missed;
    // Collects each rule that names a language of the owner's family. These are the rules
    // rule_faults would have raised, had the row given that family.
    for (const auto& rule : model::kLanguageRules)
      if (std::ranges::any_of(rule.languages, [&](std::string_view name) { return family_in(rows, name) == family; }))
        missed.push_back(rule_label(rule));
    faults.push_back(fmt::format("{} reads the {} grammar, as {} does, but is not of its family {}; the rules of "
                                 "the family it would miss: {}",
                                 language.name, language.grammar, owner->second->name, family,
                                 missed.empty() ? "none" : fmt::format("{}", fmt::join(missed, "; "))));
  }
  return faults;
}

TEST(LanguageTablesTest, EveryRuleNamesOrLeavesOutEachLanguageOfTheFamiliesItTouches) {
  const auto faults = rule_faults(model::language_registry());
  EXPECT_TRUE(faults.empty()) << fmt::format("{}", fmt::join(faults, "\n"));
}

// Needed beside the rule test, which cannot see a dialect whose row gives the wrong family.
TEST(LanguageTablesTest, ALanguageReadingAnothersGrammarIsOfItsFamily) {
  const auto faults = grammar_faults(model::language_registry());
  EXPECT_TRUE(faults.empty()) << fmt::format("{}", fmt::join(faults, "\n"));
}

// A dialect planted beside the registry's rows, read with a grammar of a family and an extension of
// its own: whatever family its row gives, a test names each rule of the grammar's family it has not
// decided on, and each table it has no row in but those read by the grammar's name, which a dialect
// shares. Its name is no language's, so that the registry may gain any dialect.
TEST(LanguageTablesTest, APlantedDialectIsLedToEveryRuleOfItsFamilyAndEveryTable) {
  using model::LanguageFamily;
  using enum model::LanguageRule;
  // The rules expected to be named for a C dialect. The test looks for each one listed but does
  // not object to further rules in the faults, so a new rule of the family has to be added here to
  // be covered.
  const std::vector<model::LanguageRule> c_rules = {
      objc_text,          c_family_text,       c_declarator_names,       c_parameter_lists,
      types_before_names, owner_in_definition, bare_names_reach_members, static_is_file_local,
      includes_come_first};
  const std::vector<model::LanguageRule> script_rules = {
      jsx_keyword_attributes, es_module_import_edges, names_before_types, later_definitions_win,
      script_module_imports,  component_scripts,      vue_script_lang,    callback_nesting};
  // The two tables whose checks ask by grammar. The planted row reads a grammar that already has
  // entries there, so no missing row may be reported for them.
  const std::set<std::string_view> read_by_grammar = {"core/parser/compiled_grammars.cpp",
                                                      "core/parser/relations/site_reader.cpp"};
  // Must match the wording in grammar_faults. One word can fill all three places because in these
  // cases the grammar, its first reader and the family are all called the same.
  const auto wrong_family = [](std::string_view grammar) {
    return fmt::format("planted reads the {0} grammar, as {0} does, but is not of its family {0}", grammar);
  };
  const auto undecided = [](std::string_view family) {
    return fmt::format("planted is of the {} family, neither named nor left out", family);
  };
  const struct {
    const char* what;
    std::string_view grammar;
    LanguageFamily family;
    // Only a reference, so the rule lists above have to outlive the cases.
    const std::vector<model::LanguageRule>& rules;
    std::string fault_of_each_rule;  // the fault each of `rules` gives
  } cases[] = {
      {"a C dialect of no family", "c", LanguageFamily::none, c_rules, wrong_family("c")},
      {"a C dialect of the JVM family", "c", LanguageFamily::jvm, c_rules, wrong_family("c")},
      {"a C dialect of the C family", "c", LanguageFamily::c, c_rules, undecided("c")},
      {"a JavaScript dialect of no family", "javascript", LanguageFamily::none, script_rules,
       wrong_family("javascript")},
      {"a JavaScript dialect of the JavaScript family", "javascript", LanguageFamily::javascript, script_rules,
       undecided("javascript")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy, so planting a row does not change the registry for other tests.
    std::vector<Language> rows = model::language_registry();
    // Added at the end, so the registry's own row remains the first reader of the grammar and the
    // planted one is the row at fault.
    rows.push_back({"planted", model::LanguageKind::parsed, c.grammar, c.family, {}, {"cl"}, {}});
    std::vector<std::string> faults = grammar_faults(rows);
    std::ranges::move(rule_faults(rows), std::back_inserter(faults));
    std::ranges::move(table_faults(rows), std::back_inserter(faults));
    const std::string text = fmt::format("{}", fmt::join(faults, "\n"));
    // Both texts must be in the same fault. That suits either source: grammar_faults lists all the
    // missed rules in one message, while rule_faults gives one message for each rule.
    const auto named = [&](std::string_view fault, std::string_view label) {
      return std::ranges::any_of(faults, [&](const std::string& f) {
        return f.find(fault) != std::string::npos && f.find(label) != std::string::npos;
      });
    };
    for (const model::LanguageRule rule : c.rules) {
      // The enumerator's value is used as an index, so the rows of kLanguageRules must stand in
      // the order of the LanguageRule enumerators.
      const std::string label = rule_label(model::kLanguageRules[std::to_underlying(rule)]);
      EXPECT_TRUE(named(c.fault_of_each_rule, label)) << label << " in\n" << text;
    }
    for (const auto& table : model::language_tables()) {
      if (!holds(table.kinds, model::LanguageKind::parsed)) continue;
      const bool shared = read_by_grammar.contains(table.place);
      // Checked in both directions: a table read by name must report the missing row, and one read
      // by grammar must not.
      EXPECT_EQ(named("no row for planted", table.place), !shared) << table.place << " in\n" << text;
    }
  }
}

}  // namespace
}  // namespace larkspindle
