/*
 * Checks the exact JSON text of the records that describe servers, their sources, installations
 * and detected languages. Records are built directly or through from() and then dumped, so key
 * order, nulls and number format are all part of what is compared.
 */
#include "lsp/architecture/records.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace larkspindle::lsp::tools {
namespace {

// Widened to double, 0.8F would print as 0.800000011920929, so the shortest decimal of the float
// itself is needed. JSON has no NaN or infinity, hence null, and whole values keep their fraction,
// as in 1.0.
TEST(RecordsTest, ConfidenceIsTheShortestDecimalOfTheFloatOrNull) {
  const std::pair<float, const char*> cases[] = {
      {0.8F, "0.8"},
      {0.3F, "0.3"},
      {0.5F, "0.5"},
      {1.0F, "1.0"},
      {0.1F, "0.1"},
      {0.7F, "0.7"},
      {1e-7F, "1e-07"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(float_json(value).dump(), text) << value;
}

// The installed source is given the argument "x" and still writes null; only the user
// configuration keeps its list. In the last case the byte FF is not valid UTF-8 and becomes
// U+FFFD, the bytes EF BF BD, so dumping does not throw.
TEST(RecordsTest, SourcesCarryArgumentsOnlyFromAUserConfiguration) {
  const auto installed = LspSourceInfo::from({LspSource::Kind::Installed, "/cache/pyright/bin/pyright", {"x"}});
  EXPECT_EQ(to_json(installed).dump(),
            R"({"source_type":"installed","path":"/cache/pyright/bin/pyright","args":null})");
  const auto user = LspSourceInfo::from({LspSource::Kind::UserConfig, "/opt/ra", {"--stdio"}});
  EXPECT_EQ(to_json(user).dump(), R"({"source_type":"user_config","path":"/opt/ra","args":["--stdio"]})");
  const auto odd = LspSourceInfo::from({LspSource::Kind::VsCodeExtension, "/x/\xFF.bin", {}});
  EXPECT_EQ(to_json(odd).dump(),
            "{\"source_type\":\"vs_code_extension\",\"path\":\"/x/\xEF\xBF\xBD.bin\",\"args\":null}");
}

// Absent values keep their keys, so a reader finds the same set of keys in each record of a type.
TEST(RecordsTest, AbsentOptionalsAreWrittenAsNullInDeclarationOrder) {
  const ServerStatusInfo not_found{"gopls", ServerStatusKind::needs_install, std::nullopt, std::nullopt};
  EXPECT_EQ(to_json(not_found).dump(),
            R"({"server_id":"gopls","status":"needs_install","source":null,"missing_prerequisites":null})");
  const ServerStatusInfo lacking{"jdtls", ServerStatusKind::missing_prerequisites, std::nullopt,
                                 std::vector<PrerequisiteInfo>{{"Java", "Install Java"}}};
  EXPECT_EQ(to_json(lacking).dump(),
            R"({"server_id":"jdtls","status":"missing_prerequisites","source":null,)"
            R"("missing_prerequisites":[{"name":"Java","install_instructions":"Install Java"}]})");
  EXPECT_EQ(to_json(ServerInstallResult{"pyright", true, std::nullopt}).dump(),
            R"({"server_id":"pyright","success":true,"error":null})");
  const DetectedLanguage python{"python", 0.8F, {"/p/pyproject.toml"}, {"pyright"}};
  EXPECT_EQ(to_json(DetectedLanguageInfo::from(python)).dump(),
            R"({"language_id":"python","confidence":0.8,"indicator_files":["/p/pyproject.toml"],)"
            R"("suggested_servers":["pyright"]})");
}

}  // namespace
}  // namespace larkspindle::lsp::tools
