// The language registry's rows: every key leads to one language, and the kind and grammar agree.
#include "core/model/language_registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace larkspindle::model {
namespace {

// Looks at ASCII capitals only; other letters pass whatever their case.
bool is_lower_case(std::string_view text) {
  return std::ranges::none_of(text, [](char c) { return c >= 'A' && c <= 'Z'; });
}

TEST(LanguageRegistryTest, EveryNameAliasExtensionAndFileNameLeadsToOneLanguage) {
  // Names and aliases share the grammar lookup; extensions and file names each have their own.
  std::map<std::string_view, std::string_view> lookup_names, extensions, file_names;
  // Records the owner of a key and fails on a second claim. emplace leaves an existing entry
  // alone, so it->second still names the earlier owner in the message.
  const auto claim = [](auto& owners, std::string_view key, std::string_view language) {
    EXPECT_FALSE(key.empty()) << language;
    EXPECT_TRUE(is_lower_case(key)) << key;
    const auto [it, fresh] = owners.emplace(key, language);
    EXPECT_TRUE(fresh) << key << " belongs to " << it->second << " and " << language;
  };
  for (const auto& row : language_registry()) {
    // The name claims its place in the same map as the aliases, so an alias may repeat neither
    // another language's name nor its own.
    claim(lookup_names, row.name, row.name);
    for (const auto alias : row.aliases) claim(lookup_names, alias, row.name);
    for (const auto extension : row.extensions) claim(extensions, extension, row.name);
    for (const auto file_name : row.file_names) claim(file_names, file_name, row.name);
    // Headers are a subset of the row's extensions, so they are looked up there and not claimed
    // again, which would count as a duplicate.
    for (const auto header : row.headers)
      EXPECT_NE(std::ranges::find(row.extensions, header), row.extensions.end())
          << "header " << header << " is no extension of " << row.name;
  }
}

TEST(LanguageRegistryTest, ParsedLanguagesAndOnlyTheyNameAGrammarAndTakeAliases) {
  for (const auto& row : language_registry()) {
    SCOPED_TRACE(std::string(row.name));
    const bool is_parsed = row.kind == LanguageKind::parsed;
    // Comparing the two conditions checks both directions: a parsed language must have a grammar,
    // and any other must have none.
    EXPECT_EQ(row.grammar.empty(), !is_parsed);
    if (!is_parsed) {
      EXPECT_TRUE(row.aliases.empty()) << "the grammar lookup is all aliases serve";
    }
    // A row needs at least one extension or file name, but either will do.
    EXPECT_FALSE(row.extensions.empty() && row.file_names.empty()) << "detection never yields it";
  }
}

TEST(LanguageRegistryTest, FindsStoredNamesExactly) {
  ASSERT_NE(find_language("vb_net"), nullptr);
  // The stored name and the grammar name can differ, and only the stored name is a key here: the
  // loop below expects null for "vb_dotnet".
  EXPECT_EQ(find_language("vb_net")->grammar, "vb_dotnet");
  EXPECT_EQ(find_language("markdown")->kind, LanguageKind::prose);
  EXPECT_EQ(find_language("gomod")->kind, LanguageKind::detected_only);
  // No case folding takes place, so "Python" is not found, and the empty string gives null as
  // well.
  for (const std::string_view other : {"vb_dotnet", "Python", "c#", "objective_c", ""})
    EXPECT_EQ(find_language(other), nullptr) << other;
}

TEST(LanguageRegistryTest, FamiliesJoinLanguagesThatCallEachOtherByBareName) {
  struct Case {
    std::string_view a, b;
    bool same;
  };
  // Tests whether two languages get an equal family, not what the family is called. The pairs
  // overlap: cuda goes with c, and c with cpp, so the three share one. Similar names prove
  // nothing: javascript and java are apart.
  for (const auto& [a, b, same] : std::vector<Case>{{"c", "cpp", true},
                                                    {"cuda", "c", true},
                                                    {"objc", "cpp", true},
                                                    {"javascript", "typescript", true},
                                                    {"tsx", "vue", true},
                                                    {"svelte", "javascript", true},
                                                    {"kotlin", "java", true},
                                                    {"scala", "java", true},
                                                    {"fsharp", "c_sharp", true},
                                                    {"vb_net", "c_sharp", true},
                                                    {"go", "cpp", false},
                                                    {"rust", "ruby", false},
                                                    {"python", "rust", false},
                                                    {"c", "markdown", false},
                                                    {"javascript", "java", false},
                                                    {"c_sharp", "cpp", false}})
    EXPECT_EQ(language_family(a) == language_family(b), same) << a << " " << b;
  // A family may be just the language's own name, and a name absent from the registry is returned
  // unchanged instead of failing.
  EXPECT_EQ(language_family("python"), "python");
  EXPECT_EQ(language_family("no_such_language"), "no_such_language");
}

}  // namespace
}  // namespace larkspindle::model
