/*
 * Runs install_server on temporary install folders, first where it must refuse and then through
 * real npm installs from a loopback registry. The tests compare the returned outcome or error with
 * what is on disk, and for the last call also with the number of registry requests.
 */
#include <gtest/gtest.h>

#include "lsp/installation/installation_support.hpp"
#include "lsp/installation/installer.hpp"
#include "support/test_support.hpp"

namespace larkspindle::lsp::installation {
namespace {

using namespace testing;
using larkspindle::testing::ScopedEnv;

TEST(InstallRoutineTest, RefusesUnknownIdsAndMissingPrerequisitesBeforeWritingAnything) {
  t::TempDir root;
  t::TempDir empty_path;
  auto manager = LspManager::with_install_dir(root.path());
  ASSERT_TRUE(manager);
  const auto unknown = install_server(*manager, "nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "Unknown server: nope");
  EXPECT_FALSE(unknown.error().missing_prerequisite);

  // An empty folder as PATH hides any node on the machine; the id is known, so the prerequisite
  // check is what stops it.
  const ScopedEnv path("PATH", empty_path.path().string());
  const auto missing = install_server(*manager, "pyright");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Missing prerequisite: node");
  EXPECT_EQ(missing.error().missing_prerequisite, "node");
  EXPECT_FALSE(fs::exists(root.path() / "pyright"));
}

// A marker alone (the server's files removed since) is installed again; marker and executable
// together are left alone without a request.
TEST(InstallRoutineTest, AMarkerWithoutItsExecutableIsInstalledAgain) {
  if (!NpmRegistry::usable()) GTEST_SKIP() << "npm, node or the test packages missing";
  const NpmRegistry registry;
  t::TempDir root;
  auto manager = LspManager::with_install_dir(root.path());
  ASSERT_TRUE(manager);
  const auto executable = root.path() / "pyright/node_modules/.bin/pyright-langserver";

  const auto first = install_server(*manager, "pyright");
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_EQ(*first, InstallOutcome::installed);
  EXPECT_TRUE(fs::exists(executable));
  EXPECT_EQ(t::read_file(root.path() / "pyright/.version"), "1.1.350");

  // Removes the files but keeps .version, so is_installed still says yes on the next line;
  // install_server must look for the executable itself.
  fs::remove_all(root.path() / "pyright/node_modules");
  ASSERT_TRUE(manager->is_installed("pyright"));
  const auto again = install_server(*manager, "pyright");
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ(*again, InstallOutcome::installed);
  EXPECT_TRUE(fs::exists(executable));

  // Counted after the second install, so that the third must add no request at all.
  const auto requests = registry.server().requests().size();
  const auto third = install_server(*manager, "pyright");
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, InstallOutcome::already_installed);
  EXPECT_EQ(registry.server().requests().size(), requests);
}

}  // namespace
}  // namespace larkspindle::lsp::installation
