#include "core/utils/validation.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/test_support.hpp"

namespace larkspindle::utils {
namespace {

namespace fs = std::filesystem;
using testing::run_process;
using testing::TempDir;

constexpr PathValidationOptions kNoFlags{4096, false, false, false};

TEST(EscapeLikeTest, EscapesBackslashFirstThenWildcards) {
  EXPECT_EQ(escape_like("100%_done\\"), "100\\%\\_done\\\\");
  EXPECT_EQ(escape_like("a\\%b"), "a\\\\\\%b");
  EXPECT_EQ(escape_like("plain text"), "plain text");
  EXPECT_EQ(escape_like(""), "");
}

TEST(TruncateForDisplayTest, CountsCharactersNotBytes) {
  EXPECT_EQ(truncate_for_display("héllo", 2), "hé");
  EXPECT_EQ(truncate_for_display("abc", 50), "abc");
  EXPECT_EQ(truncate_for_display("abc", 0), "");
  EXPECT_EQ(truncate_for_display("日本語テキスト", 3), "日本語");
  EXPECT_EQ(truncate_for_display("a😀b", 2), "a😀");
}

TEST(CheckDangerousPatternsTest, FirstMatchingRuleDecides) {
  const std::string parent = "Path contains dangerous pattern: parent directory reference (..)";
  const std::string home = "Path contains dangerous pattern: home directory reference (~)";
  const std::string env = "Path contains dangerous pattern: environment variable expansion";
  const struct {
    const char* path;
    std::optional<std::string> message;
  } cases[] = {
      {"..", parent},
      {"a/../b", parent},
      {"x/..", parent},
      {"../x", parent},
      {"~/../x", parent},
      {"~/x", home},
      {"a..b", std::nullopt},
      {"my..proj/x", std::nullopt},
      {".../x", std::nullopt},
      {"x/..y", std::nullopt},
      {"x../y", std::nullopt},
      {"a/~b", std::nullopt},
      {"$HOME/x", env},
      {"$5", env},
      {"%APPDATA%", env},
      {"$_", env},
      {"x/$Ärger", env},
      {"%größe%", env},
      {"50%", std::nullopt},
      {"%%", std::nullopt},
      {"a$ b", std::nullopt},
      {"a$", std::nullopt},
      {"src/main.rs", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = check_dangerous_patterns(c.path);
    if (!c.message) {
      EXPECT_TRUE(r) << c.path;
      continue;
    }
    ASSERT_FALSE(r) << c.path;
    const auto* v = r.error().as_validation();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->message, *c.message) << c.path;
    EXPECT_EQ(v->field_name, "path");
    EXPECT_EQ(v->field_value, c.path);
  }
}

// The answer of GNU realpath in a mode ("-e": every component must exist; "-m": none need),
// or nothing when it fails.
std::optional<fs::path> realpath(const char* mode, const fs::path& path) {
  const auto r = run_process({"realpath", mode, "--", path.string()});
  if (r.status != 0) return std::nullopt;
  return fs::path(r.out.substr(0, r.out.find('\n')));
}

// A tree with links that stay inside the base, leave it, dangle, and loop.
class PathTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& t = tmp_.path();
    base_ = t / "base";
    outside_ = t / "outside";
    tmp_.write("base/inside.txt", "in");
    tmp_.write("base/sub/deep.txt", "deep");
    tmp_.write("outside/secret.txt", "secret");
    fs::create_directories(t / "basement");
    fs::create_symlink("../outside/secret.txt", base_ / "to_outside");     // existing, leaves
    fs::create_symlink(outside_ / "missing.txt", base_ / "dangling_out");  // dangling, leaves
    fs::create_symlink("../outside/newdir", base_ / "dangling_out_dir");   // dangling dir, leaves
    fs::create_symlink("dangling_out", base_ / "chain_out");               // link to a dangling link
    fs::create_symlink("not_yet.txt", base_ / "dangling_in");              // dangling, stays
    fs::create_symlink("sub", base_ / "to_sub");                           // existing dir, stays
    fs::create_symlink("loop", base_ / "loop");
    fs::create_symlink("pong", base_ / "ping");
    fs::create_symlink("ping", base_ / "pong");
    fs::create_symlink(base_ / "through_outside", outside_ / "back");
    fs::create_symlink(outside_ / "back", base_ / "through_outside");  // loop that passes outside
  }

  Result<fs::path> validate(const fs::path& path, PathValidationOptions options = kNoFlags) const {
    return validate_file_path(path, base_, options);
  }

  TempDir tmp_;
  fs::path base_;
  fs::path outside_;
};

TEST_F(PathTreeTest, CanonicalFormAgreesWithRealpath) {
  for (const char* rel : {"inside.txt", "sub/deep.txt", "to_sub/deep.txt", "to_outside", "new/file.txt",
                          "to_sub/new/file.txt", "dangling_out", "dangling_out_dir/x.txt", "chain_out", "dangling_in",
                          "inside.txt/below", "sub/./deep.txt", "sub/"}) {
    const auto path = base_ / rel;
    const auto ours = canonicalize_existing_or_parent(path);
    ASSERT_TRUE(ours) << rel << ": " << ours.error().message();
    EXPECT_EQ(*ours, realpath("-m", path)) << rel;
    if (const auto existing = realpath("-e", path)) {
      EXPECT_EQ(*ours, *existing) << rel;
    }
  }
}

TEST_F(PathTreeTest, LinkLoopsFailLikeRealpathE) {
  for (const char* rel : {"loop", "loop/x.txt", "ping", "through_outside", "through_outside/x"}) {
    const auto path = base_ / rel;
    ASSERT_FALSE(realpath("-e", path)) << rel;
    const auto ours = canonicalize_existing_or_parent(path);
    ASSERT_FALSE(ours) << rel << " gave " << *ours;
    EXPECT_EQ(ours.error().message(), "I/O error: Too many levels of symbolic links (os error 40)") << rel;
    EXPECT_FALSE(validate(path)) << rel;
  }
}

TEST_F(PathTreeTest, BaseConfinementFollowsEveryLink) {
  const struct {
    const char* rel;
    bool inside;
  } cases[] = {
      {"inside.txt", true}, {"to_sub/deep.txt", true}, {"new/file.txt", true},  {"dangling_in", true},
      {"", true},           {"to_outside", false},     {"dangling_out", false}, {"dangling_out_dir/x.txt", false},
      {"chain_out", false},
  };
  const auto canonical_base = fs::canonical(base_);
  for (const auto& c : cases) {
    const auto path = base_ / c.rel;
    const auto r = validate(path);
    if (c.inside) {
      ASSERT_TRUE(r) << c.rel << ": " << r.error().message();
      EXPECT_EQ(*r, realpath("-m", path)) << c.rel;
      continue;
    }
    ASSERT_FALSE(r) << c.rel << " passed as " << *r;
    const auto* t = r.error().as_path_traversal();
    ASSERT_NE(t, nullptr) << r.error().message();
    EXPECT_EQ(t->path, realpath("-m", path)->string()) << c.rel;
    EXPECT_EQ(t->base_path, canonical_base.string());
  }
}

TEST_F(PathTreeTest, BaseIsComparedByComponents) {
  const auto r = validate(tmp_.path() / "basement" / "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::PathTraversal);
  EXPECT_EQ(r.error().message(), "Path traversal attempt: path '" +
                                     (fs::canonical(tmp_.path()) / "basement/x").string() + "' is outside of base '" +
                                     fs::canonical(base_).string() + "'");
}

TEST_F(PathTreeTest, MissingBaseIsAnIoError) {
  const auto r = validate_file_path(base_ / "inside.txt", tmp_.path() / "no_base", kNoFlags);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Io);
}

TEST_F(PathTreeTest, ExistenceAndKindChecks) {
  const auto canonical_base = fs::canonical(base_);
  const struct {
    const char* rel;
    PathValidationOptions options;
    std::optional<std::string> message;  // with {} for the canonical path
  } cases[] = {
      {"inside.txt", {4096, true, true, false}, std::nullopt},
      {"sub", {4096, true, false, true}, std::nullopt},
      {"to_sub", {4096, true, false, true}, std::nullopt},
      {"new.txt", {4096, false, true, false}, std::nullopt},  // kind checks skip missing paths
      {"new", {4096, false, false, true}, std::nullopt},
      {"new.txt", {4096, true, false, false}, "Path does not exist: "},
      {"dangling_in", {4096, true, false, false}, "Path does not exist: "},
      {"sub", {4096, false, true, false}, "Path is not a file: "},
      {"inside.txt", {4096, false, false, true}, "Path is not a directory: "},
  };
  for (const auto& c : cases) {
    const auto r = validate(base_ / c.rel, c.options);
    const auto expected_path = *realpath("-m", base_ / c.rel);
    if (!c.message) {
      ASSERT_TRUE(r) << c.rel << ": " << r.error().message();
      EXPECT_EQ(*r, expected_path);
      continue;
    }
    ASSERT_FALSE(r) << c.rel;
    const auto* v = r.error().as_validation();
    ASSERT_NE(v, nullptr) << r.error().message();
    EXPECT_EQ(v->message, *c.message + expected_path.string()) << c.rel;
    EXPECT_EQ(v->field_value, expected_path.string());
  }
}

TEST(ValidateFilePathTest, LengthIsCountedInCharacters) {
  const auto check = [](const std::string& path) { return validate_file_path(path, std::nullopt, kNoFlags); };
  EXPECT_TRUE(check(std::string(4096, 'a')));
  std::string two_byte;
  for (int i = 0; i < 3000; ++i) two_byte += "é";
  EXPECT_TRUE(check(two_byte));

  const auto too_long = check(std::string(4097, 'a'));
  ASSERT_FALSE(too_long);
  const auto* v = too_long.error().as_validation();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->message, "Path exceeds maximum length of 4096 characters");
  EXPECT_EQ(v->field_value, std::string(50, 'a'));
}

TEST(ValidateFilePathTest, ChecksRunInOrder) {
  const auto message = [](const fs::path& path, PathValidationOptions options) {
    const auto r = validate_file_path(path, fs::path("/definitely/not/here"), options);
    return r ? std::string("ok") : r.error().message();
  };
  const auto empty = validate_file_path("", std::nullopt, kNoFlags);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().as_validation()->message, "Path cannot be empty");
  EXPECT_EQ(empty.error().as_validation()->field_value, "");
  // The length check precedes the pattern checks, which precede every file-system check.
  EXPECT_NE(message(std::string(5000, '.'), kNoFlags).find("maximum length"), std::string::npos);
  EXPECT_NE(message("$HOME/missing", {4096, true, false, false}).find("environment variable"), std::string::npos);
}

TEST(ValidateFilePathTest, RelativePathsJoinTheWorkingDirectory) {
  const auto cwd = fs::current_path();
  EXPECT_EQ(validate_file_path(".", std::nullopt, kNoFlags).value(), fs::canonical(cwd));
  EXPECT_EQ(validate_file_path("no_such_dir_here/x.txt", std::nullopt, kNoFlags).value(),
            fs::canonical(cwd) / "no_such_dir_here/x.txt");
}

TEST(CanonicalizeExistingOrParentTest, RelativePathWithoutExistingAncestorFails) {
  const auto r = canonicalize_existing_or_parent("no_such_dir_here/x.txt");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Io);
  EXPECT_EQ(r.error().message(), "I/O error: no canonical ancestor for path");
}

}  // namespace
}  // namespace larkspindle::utils
