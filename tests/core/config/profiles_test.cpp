/*
 * Checks the registry of named configuration templates, from its built-in contents through lookup,
 * replacement and removal to its output as JSON and YAML. Each registry test builds its own
 * ConfigurationTemplates, so changes made in one do not reach another. Applying a template yields
 * a config or an error, while get_template returns a pointer that is null for an unknown name. The
 * last two tests carry the built-ins through real files: exported JSON is read by the external jq
 * program, and applied configs are written as YAML, loaded back and validated.
 */
#include "core/config/profiles.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/config/loader.hpp"
#include "core/config/validation.hpp"
#include "core/log.hpp"
#include "support/test_support.hpp"

namespace larkspindle::config {
namespace {

using testing::TempDir;

// Creates the logger before the first LogCapture, since the exact log comparisons below depend on
// the capture's own line pattern.
const bool kLoggerMade = static_cast<bool>(log::get("larkspindle_core::config::profiles"));

// Not in sorted order, so a comparison sorts a copy first; other tests walk it to visit each
// built-in.
const std::vector<std::string> kBuiltIns{"web_development",  "data_science",         "mobile_development",
                                         "embedded_systems", "enterprise_java",      "python_services",
                                         "game_development", "devops_infrastructure"};

std::vector<std::string> names_of(const ConfigurationTemplates& registry) {
  std::vector<std::string> names;
  // list_templates returns pointers; the strings are copied and sorted so the result does not
  // depend on the registry's order or lifetime.
  for (const std::string* name : registry.list_templates()) names.push_back(*name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ConfigurationTemplatesTest, HoldsTheEightBuiltIns) {
  std::vector<std::string> expected = kBuiltIns;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_of(ConfigurationTemplates{}), expected);
}

TEST(ConfigurationTemplatesTest, BuiltInsDifferFromDefaultsOnlyWhereListed) {
  struct Expected {
    const char* name;
    const char* url;
    const char* level;
    std::uint64_t max_file_size;
    bool embeddings;
    bool verbose;
    std::size_t tags, extensions, excludes;
  };
  // Sizes are multiples of 1048576: 5242880 is 5 of them, 52428800 is 50. The last three columns
  // are list lengths.
  const Expected table[] = {
      {"web_development", "sqlite:///larkspindle_web.db", "INFO", 5242880, true, false, 7, 15, 10},
      {"data_science", "sqlite:///larkspindle_datascience.db", "DEBUG", 52428800, true, true, 6, 13, 11},
      {"mobile_development", "sqlite:///larkspindle_mobile.db", "INFO", 10485760, true, false, 6, 14, 12},
      {"embedded_systems", "sqlite:///larkspindle_embedded.db", "WARNING", 2097152, false, false, 6, 13, 15},
      {"enterprise_java", "sqlite:///larkspindle_enterprise.db", "INFO", 20971520, true, false, 6, 14, 14},
      {"python_services", "sqlite:///larkspindle_python.db", "INFO", 8388608, true, false, 6, 14, 14},
      {"game_development", "sqlite:///larkspindle_games.db", "INFO", 15728640, true, false, 6, 16, 13},
      {"devops_infrastructure", "sqlite:///larkspindle_devops.db", "INFO", 3145728, true, false, 6, 17, 13},
  };
  const ConfigurationTemplates registry;
  for (const Expected& e : table) {
    // Starts from the defaults and sets five fields, so the whole-object comparison fails if a
    // template changes a field the table leaves out.
    AppConfig expected;
    expected.database.url = e.url;
    expected.logging.level = e.level;
    expected.processing.max_file_size = e.max_file_size;
    expected.analysis.enable_embeddings = e.embeddings;
    expected.output.verbose = e.verbose;
    EXPECT_EQ(registry.apply_template(e.name).value(), expected) << e.name;
    const TemplateConfig* t = registry.get_template(e.name);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->name, e.name);
    EXPECT_EQ(t->tags.size(), e.tags) << e.name;
    EXPECT_EQ(t->extensions.size(), e.extensions) << e.name;
    EXPECT_EQ(t->exclude_patterns.size(), e.excludes) << e.name;
    EXPECT_EQ(t->use_cases.size(), 4U) << e.name;
  }
  // The counts above cannot show order or content, so a few elements are pinned at known
  // positions.
  const TemplateConfig& web = *registry.get_template("web_development");
  EXPECT_EQ(web.description, "Optimized for modern web applications with frontend and backend code");
  EXPECT_EQ(web.category, "Web Development");
  EXPECT_EQ(web.extensions.front(), ".js");
  EXPECT_EQ(web.exclude_patterns.back(), "*.chunk.js");
  // Index 11 is the twelfth of 13 entries; the list holds whole file names as well as dotted
  // suffixes.
  EXPECT_EQ(registry.get_template("embedded_systems")->extensions[11], "Makefile");
}

TEST(ConfigurationTemplatesTest, LookupIsExact) {
  ConfigurationTemplates registry;
  for (const char* name : {"Web_Development", "web_development ", "", "nope"}) {
    const auto result = registry.apply_template(name);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ConfigError::Kind::Invalid);
    // The name is quoted as given, so the empty one yields "Template '' not found" and a trailing
    // space is kept.
    EXPECT_EQ(result.error().message(), fmt::format("Invalid configuration: Template '{}' not found", name));
    EXPECT_EQ(registry.get_template(name), nullptr);
  }
}

TEST(ConfigurationTemplatesTest, AddReplaceAndRemove) {
  ConfigurationTemplates registry;
  // Takes the name of a built-in, so adding it replaces that entry and the count stays at 8
  // instead of going to 9.
  TemplateConfig mine("data_science", "mine", "Custom");
  mine.config.database.pool_size = 3;
  {
    testing::LogCapture log;
    registry.add_template(mine);
    EXPECT_EQ(log.text(), "[info] larkspindle_core::config::profiles: Added custom template: data_science\n");
  }
  EXPECT_EQ(registry.list_templates().size(), 8U);
  EXPECT_EQ(registry.apply_template("data_science")->database.pool_size, 3U);

  // A copy: changing it leaves the stored template alone.
  AppConfig applied = registry.apply_template("data_science").value();
  applied.database.pool_size = 99;
  EXPECT_EQ(registry.apply_template("data_science")->database.pool_size, 3U);

  {
    testing::LogCapture log;
    EXPECT_FALSE(registry.remove_template("absent"));
    EXPECT_EQ(log.text(), "");
  }
  // data_science is the replaced entry by now and goes like the others. After eight removals the
  // registry is empty, and the built-ins do not come back.
  for (const std::string& name : kBuiltIns) {
    testing::LogCapture log;
    EXPECT_TRUE(registry.remove_template(name));
    EXPECT_EQ(log.text(), "[info] larkspindle_core::config::profiles: Removed template: " + name + "\n");
    EXPECT_FALSE(registry.remove_template(name));
  }
  EXPECT_TRUE(registry.list_templates().empty());
  EXPECT_FALSE(registry.apply_template("web_development"));
}

TEST(TemplateConfigTest, ListsAppendInCallOrder) {
  TemplateConfig t("n", "", "Custom");
  // An empty list adds nothing and duplicates stay: a, then nothing, then b and a gives a, b, a.
  t.with_tags({"a"}).with_tags({}).with_tags({"b", "a"});
  EXPECT_EQ(t.tags, (std::vector<std::string>{"a", "b", "a"}));
  t.with_excludes({"x/*"});
  EXPECT_EQ(t.exclude_patterns, std::vector<std::string>{"x/*"});
  EXPECT_TRUE(t.extensions.empty());
  EXPECT_EQ(t.config, AppConfig{});
}

TEST(TemplateConfigTest, JsonOfANewTemplate) {
  TemplateConfig t("n", "d", "Custom");
  t.config.logging.log_file = "a.log";
  const std::string json = t.to_json();
  // Only the start and end are matched whole. Three searches cover the middle: a set log_file as a
  // string, an unset output_dir as null and an empty map as {}.
  EXPECT_TRUE(
      json.starts_with("{\n  \"name\": \"n\",\n  \"description\": \"d\",\n  \"category\": \"Custom\",\n"
                       "  \"tags\": [],\n  \"config\": {\n    \"database\": {\n"))
      << json;
  EXPECT_TRUE(json.ends_with("  \"extensions\": [],\n  \"exclude_patterns\": [],\n  \"use_cases\": []\n}")) << json;
  EXPECT_NE(json.find("\"log_file\": \"a.log\""), std::string::npos);
  EXPECT_NE(json.find("\"output_dir\": null"), std::string::npos);
  EXPECT_NE(json.find("\"language_overrides\": {}"), std::string::npos);
}

TEST(TemplateConfigTest, ExportFileNameStaysInItsFolder) {
  EXPECT_EQ(template_export_file_name("web_development").value(), "web_development.template.json");
  // "a/b" would stay below the folder but is refused too, as the name must be a single path
  // component.
  for (const char* name : {"", ".", "..", "../up", "a/b", "/abs"})
    EXPECT_FALSE(template_export_file_name(name)) << name;
}

// Every built-in exported and read by jq: top-level and section keys in the fixed order.
TEST(TemplateExportTest, JqSeesTheKeysInOrder) {
  TempDir dir;
  const ConfigurationTemplates registry;
  for (const std::string& name : kBuiltIns) {
    const auto path = dir.path() / template_export_file_name(name).value();
    ASSERT_TRUE(export_template(*registry.get_template(name), path));
    const std::string text = testing::read_file(path);
    EXPECT_NE(text.back(), '\n') << name;
    // keys_unsorted keeps the order of the file, where keys would sort. The name goes in through
    // --arg, so it is compared as a string and is not part of the filter text.
    const auto jq = testing::run_process(
        {"jq", "-c", "--arg", "n", name,
         "[keys_unsorted, (.config | keys_unsorted), (.config | map_values(keys_unsorted)), .name == $n]",
         path.string()});
    ASSERT_EQ(jq.status, 0) << jq.err;
    EXPECT_EQ(
        jq.out,
        R"([["name","description","category","tags","config","extensions","exclude_patterns","use_cases"],)"
        R"(["database","processing","analysis","parser","logging","output"],)"
        R"({"database":["url","pool_size"],"processing":["max_file_size"],)"
        R"("analysis":["enable_embeddings","embedding_model","detect_dead_code","analyze_complexity","detect_code_smells","analyze_cross_file"],)"
        R"("parser":["error_recovery","language_overrides"],)"
        R"("logging":["level","log_file","console","file","secure_mode","sanitize_paths"],)"
        R"("output":["format","verbose","output_dir","colored"]},true])"
        "\n")
        << name;
  }
  // Reads a file left by the loop above. With -r strings print without quotes, and the unset
  // log_file prints as null.
  const auto jq = testing::run_process(
      {"jq", "-r", ".tags[0], .config.processing.max_file_size, .config.logging.log_file, .extensions[-1]",
       (dir.path() / "embedded_systems.template.json").string()});
  EXPECT_EQ(jq.out, "c\n2097152\nnull\n.py\n");
}

// What the template and profile apply commands do: apply, write the file, load it, validate.
TEST(TemplateApplyTest, EveryTemplateWritesReloadsAndValidatesClean) {
  TempDir dir;
  const ConfigurationTemplates registry;
  for (const std::string& name : kBuiltIns) {
    const AppConfig applied = registry.apply_template(name).value();
    const auto path = dir.write(name + ".yaml", applied.to_yaml().value());
    // Needs a new loader for each template, since a loader keeps its first successful result.
    ConfigLoader loader(path);
    const auto loaded = loader.load();
    ASSERT_TRUE(loaded) << loaded.error().message();
    // Equality over the whole config shows that nothing it compares is lost or altered between
    // to_yaml and load.
    EXPECT_EQ(*loaded, applied) << name;
    const ValidationResult findings = ConfigValidator{}.validate_app_config(*loaded);
    EXPECT_TRUE(findings.errors.empty()) << name;
    EXPECT_TRUE(findings.warnings.empty()) << name;
  }
}

}  // namespace
}  // namespace larkspindle::config
