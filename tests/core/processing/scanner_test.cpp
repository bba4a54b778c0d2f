/*
 * Runs the file scanner over temporary trees and compares the paths it lists with an expected
 * list. Where git has an opinion, the expectation is computed by git_candidates, which narrows the
 * output of git ls-files to what the scanner would list; elsewhere it is written out. The
 * fixture's private HOME and config folder matter throughout, since the global ignore files that
 * the tests write there must be the ones both git and the scanner read. Later tests cover order,
 * metadata, manifests, errors, cancellation and ignore files that are not regular files.
 */
#include "core/processing/scanner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "git_fixture.hpp"

namespace larkspindle::processing {
namespace {

namespace fs = std::filesystem;
using testing::GitFixture;

// Packages with nested folders, C headers, Markdown and JSON, and no folder the default exclude
// patterns name.
constexpr std::array<const char*, 6> kPackages{"semver", "nan", "isexe", "object-keys", "adm-zip", "node-gyp-build"};

// Works on the text of the paths and keeps their order, so a test also sees a wrong sort, and a
// link would not be resolved away.
std::vector<std::string> relative_paths(const std::vector<FileEntry>& entries, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(fs::path(e.path).lexically_relative(root).string());
  return out;
}

// Hands a failed scan on as its error, so that a test can print the message.
Result<std::vector<std::string>> scan_relative(const FileScanner& scanner, const fs::path& root) {
  auto entries = LS_TRY(scanner.scan(root));
  return relative_paths(entries, root);
}

// make_npm_repo copies packages out of the source tree's third_party/node_modules, so tests that
// call it need them installed there.
class ScannerTest : public GitFixture {
 protected:
  // git ls-files -co --exclude-standard in `cwd`, kept to what the scanner lists: regular files,
  // no hidden component, an allowed extension, at most `max_size` bytes; sorted as the scanner sorts.
  std::vector<std::string> git_candidates(const fs::path& cwd, std::uint64_t max_size) const {
    // With -z the names come raw and end in a NUL; without it git would quote unusual names and
    // they would not equal the scanner's.
    const std::string out = git(cwd, {"ls-files", "-z", "-co", "--exclude-standard"});
    const auto extensions = FileFilter().allowed_extensions();
    std::vector<std::string> kept;
    // Every path is closed by a NUL, so the loop ends when no further one is found, and empty
    // output gives no paths.
    for (std::size_t start = 0, end; (end = out.find('\0', start)) != std::string::npos; start = end + 1) {
      const std::string path = out.substr(start, end - start);
      const fs::path full = cwd / path;
      // Looks at the path relative to cwd, so a dot folder above the scanned root hides nothing.
      const bool hidden =
          std::ranges::any_of(fs::path(path), [](const fs::path& c) { return c.string().starts_with('.'); });
      const auto name = full.filename().string();
      const auto dot = name.rfind('.');
      // A name whose one dot comes first, such as ".profile", has no extension. "B.H" gives "H",
      // which the next line lowers.
      std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
      std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
      // symlink_status looks at the link itself, so a link to a regular file is dropped. The size
      // is asked for after that test because file_size throws on a missing file, and git still
      // names tracked files that were deleted.
      if (hidden || !fs::is_regular_file(fs::symlink_status(full)) || fs::file_size(full) > max_size ||
          !extensions.contains(extension))
        continue;
      kept.push_back(path);
    }
    // Git orders by bytes, where "a-z.c" comes before "a/x.c" because "-" is below "/". The
    // scanner compares component by component and puts "a/x.c" first.
    std::ranges::sort(kept, [](const std::string& a, const std::string& b) { return path_component_less(a, b); });
    return kept;
  }

  // A work tree made of real npm packages, with ignore rules at several levels.
  fs::path make_npm_repo() const {
    const auto repo = dir().path() / "repo";
    // Comes before the writes below, as one of them goes into .git/info/exclude.
    git_init(repo);
    const auto modules = larkspindle::testing::source_dir() / "third_party" / "node_modules";
    fs::create_directories(repo / "pkgs");
    // Links are copied as links, so the tree keeps entries that the scanner has to skip.
    for (const char* package : kPackages)
      fs::copy(modules / package, repo / "pkgs" / package,
               fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    dir().write("repo/.gitignore", "*.md\n!README.md\n/pkgs/nan/doc/\n*.bnf\nbin.js\n");
    dir().write("repo/pkgs/semver/.gitignore",
                "functions/*\n!functions/inc.js\n**/internal/re.js\nranges/**/min-*.js\n");
    // nan_maybe_43_inl.h matches both lines, and the later one keeps it.
    dir().write("repo/pkgs/nan/.gitignore", "nan_*_inl.h\n!nan_maybe_*_inl.h\n");
    // A deeper file outranks the root's, so Markdown dropped by "*.md" above is let back in for
    // this folder.
    dir().write("repo/pkgs/adm-zip/headers/.gitignore", "!*.md\n[e-m]*.js\n");
    dir().write("repo/.git/info/exclude", "/pkgs/object-keys/test/\n");
    // Git would list these dot entries, so they test the scanner's own rule on hidden names.
    // NOTES.md falls to the root's "*.md".
    dir().write("repo/pkgs/hidden/.cache/x.js", "x");
    dir().write("repo/pkgs/hidden/.eslintrc.json", "{}");
    dir().write("repo/pkgs/hidden/NOTES.md", "not listed: *.md");
    return repo;
  }
};

TEST_F(ScannerTest, NpmWorkTreeListsWhatGitListsWithGlobalExcludes) {
  const auto repo = make_npm_repo();
  dir().write("home/.config/git/ignore", "*.h\n!nan.h\n*.yml\n");
  FileScanner scanner;
  scanner.filter.set_max_file_size(30000);
  const auto listed = scan_relative(scanner, repo);
  ASSERT_TRUE(listed) << listed.error().message();
  const auto expected = git_candidates(repo, 30000);
  // A floor for the count, so that two lists that are both empty or cut short cannot pass as
  // equal.
  EXPECT_GT(expected.size(), 60U);
  EXPECT_EQ(*listed, expected);
  // The ignore rules and the size limit (nan.h is larger) were in force.
  for (const char* gone :
       {"pkgs/semver/functions/gt.js", "pkgs/nan/nan_callbacks_12_inl.h", "pkgs/nan/nan_object_wrap.h",
        "pkgs/nan/nan.h", "pkgs/object-keys/test/index.js", "pkgs/nan/doc/new.md", "pkgs/semver/internal/re.js"})
    EXPECT_EQ(std::ranges::count(*listed, gone), 0) << gone;
  for (const char* kept : {"pkgs/semver/functions/inc.js", "pkgs/nan/nan_maybe_43_inl.h", "pkgs/semver/README.md"})
    EXPECT_EQ(std::ranges::count(*listed, kept), 1) << kept;
}

TEST_F(ScannerTest, ExcludesFileSettingReplacesTheDefaultGlobalFile) {
  const auto repo = make_npm_repo();
  dir().write("home/.config/git/ignore", "*.js\n");  // not used: core.excludesFile points elsewhere
  // One line tests several parts of git's config syntax: a section and key in mixed case, a quoted
  // value with a space, "~" for the home folder, and a comment after the value.
  dir().write("home/.gitconfig", "[user]\n\tname = x\n[Core]\n\texcludesFile = \"~/my ignores\" ; comment\n");
  dir().write("home/my ignores", "*.json\n");
  const FileScanner scanner;
  const auto listed = scan_relative(scanner, repo);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(*listed, git_candidates(repo, FileFilter::kDefaultMaxFileSize));
  // The pair of checks tells the two files apart: package.json goes by the configured file, and
  // index.js would be gone had the default file been read.
  EXPECT_EQ(std::ranges::count(*listed, "pkgs/semver/package.json"), 0);
  EXPECT_EQ(std::ranges::count(*listed, "pkgs/semver/index.js"), 1);
}

TEST_F(ScannerTest, RepositoryExcludesFileSettingWinsOverTheGlobalOne) {
  const auto repo = make_npm_repo();
  dir().write("home/.gitconfig", "[core]\n\texcludesfile = ~/global-ignores\n");
  dir().write("home/global-ignores", "*.js\n");
  // Writes into the repository's own .git/config. The value is a relative name, and the file it
  // means stands at the top of the work tree.
  git(repo, {"config", "core.excludesFile", "local-ignores"});
  dir().write("repo/local-ignores", "*.h\n");
  const auto listed = scan_relative(FileScanner{}, repo);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(*listed, git_candidates(repo, FileFilter::kDefaultMaxFileSize));
  // One excludes file is in force at a time: the global "*.js" is replaced, not added to, so
  // index.js stays.
  EXPECT_EQ(std::ranges::count(*listed, "pkgs/semver/index.js"), 1);
  EXPECT_EQ(std::ranges::count(*listed, "pkgs/nan/nan.h"), 0);
}

TEST_F(ScannerTest, RootInsideAWorkTreeHonoursTheGitignoreFilesAboveIt) {
  const auto repo = make_npm_repo();
  const auto root = repo / "pkgs" / "semver";
  const FileScanner scanner;
  const auto listed = scan_relative(scanner, root);
  ASSERT_TRUE(listed) << listed.error().message();
  // Git runs in the subfolder too, so its paths are relative to the same root as the scan's.
  EXPECT_EQ(*listed, git_candidates(root, FileFilter::kDefaultMaxFileSize));
  EXPECT_EQ(std::ranges::count(*listed, "bin/semver.js"), 1);
  // "*.bnf" stands in the .gitignore two levels above this root.
  EXPECT_EQ(std::ranges::count(*listed, "range.bnf"), 0);
}

TEST_F(ScannerTest, LinkedWorkTreeUsesTheCommonInfoExclude) {
  const auto main_tree = dir().path() / "main";
  git_init(main_tree);
  dir().write("main/seed.py", "1");
  git(main_tree, {"add", "seed.py"});
  // The new work tree needs a commit to check out, and the private HOME holds no identity, so one
  // is passed on the command line.
  git(main_tree, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "seed"});
  git(main_tree, {"worktree", "add", "-q", (dir().path() / "linked").string()});
  // A linked work tree has no info/exclude of its own in use; git reads the one in the main
  // repository's .git folder.
  dir().write("main/.git/info/exclude", "*.md\n");
  for (const char* f : {"linked/a.md", "linked/b.js", "linked/sub/c.md"}) dir().write(f, "1");
  const auto root = dir().path() / "linked";
  // Makes sure of the setup: in a linked work tree .git is a file that points elsewhere, and the
  // scanner has to follow it.
  ASSERT_TRUE(fs::is_regular_file(root / ".git"));
  const auto listed = scan_relative(FileScanner{}, root);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(*listed, git_candidates(root, FileFilter::kDefaultMaxFileSize));
  // Spelled out as well, so the test does not rest on git_candidates alone. seed.py is there from
  // the checkout.
  EXPECT_EQ(*listed, (std::vector<std::string>{"b.js", "seed.py"}));
}

TEST_F(ScannerTest, OutsideAWorkTreeOnlyIgnoreFilesApply) {
  dir().write("plain/.gitignore", "*.js\n");
  dir().write("plain/.ignore", "*.json\n!keep.json\n");
  dir().write("plain/sub/.ignore", "!*.json\n");
  for (const char* f : {"plain/a.js", "plain/b.json", "plain/keep.json", "plain/sub/c.json"}) dir().write(f, "1");
  const FileScanner scanner;
  // There is no repository yet, so .gitignore is not read and a.js stays. "*.json" drops b.json,
  // its negation saves keep.json, and the deeper .ignore brings back sub/c.json.
  EXPECT_EQ(scan_relative(scanner, dir().path() / "plain").value(),
            (std::vector<std::string>{"a.js", "keep.json", "sub/c.json"}));

  // The same folder becomes a work tree, and now a.js goes, with nothing else changed.
  git_init(dir().path() / "plain");
  EXPECT_EQ(scan_relative(scanner, dir().path() / "plain").value(),
            (std::vector<std::string>{"keep.json", "sub/c.json"}));
  FileScanner without_git;
  // Switches off git's rules alone; the .ignore files still apply, so the first list returns.
  without_git.respect_gitignore = false;
  EXPECT_EQ(scan_relative(without_git, dir().path() / "plain").value(),
            (std::vector<std::string>{"a.js", "keep.json", "sub/c.json"}));
}

TEST_F(ScannerTest, IgnoreFilesAboveTheRootApplyRelativeToTheirFolder) {
  // The leading slash anchors at "up", where the file stands, not at the scanned root. So proj/gen
  // is ignored while proj/src/gen is not.
  dir().write("up/.ignore", "/proj/gen/\n*.rb\n");
  for (const char* f : {"up/proj/gen/a.py", "up/proj/b.rb", "up/proj/src/gen/c.py", "up/proj/d.py"})
    dir().write(f, "1");
  EXPECT_EQ(scan_relative(FileScanner{}, dir().path() / "up" / "proj").value(),
            (std::vector<std::string>{"d.py", "src/gen/c.py"}));
}

TEST_F(ScannerTest, IgnoreFilesWinOverGitignoreFiles) {
  git_init(dir().path() / "r");
  // Both files speak about main.py, and it is listed because .ignore is asked before .gitignore.
  dir().write("r/.gitignore", "*.py\n");
  dir().write("r/.ignore", "!main.py\n");
  for (const char* f : {"r/main.py", "r/other.py"}) dir().write(f, "1");
  EXPECT_EQ(scan_relative(FileScanner{}, dir().path() / "r").value(), std::vector<std::string>{"main.py"});
}

TEST_F(ScannerTest, NestedWorkTreeDropsTheOuterGitignore) {
  git_init(dir().path() / "outer");
  dir().write("outer/.gitignore", "*.c\n");
  // The inner .git starts a new work tree, and the outer "*.c" ends at it: b.c is listed while a.c
  // is not, and c.h falls to the inner rules.
  git_init(dir().path() / "outer/inner");
  for (const char* f : {"outer/a.c", "outer/inner/b.c", "outer/inner/c.h"}) dir().write(f, "1");
  dir().write("outer/inner/.gitignore", "*.h\n");
  EXPECT_EQ(scan_relative(FileScanner{}, dir().path() / "outer").value(), std::vector<std::string>{"inner/b.c"});
}

TEST_F(ScannerTest, HiddenEntriesAndLinksAreNeverListed) {
  const auto root = dir().path() / "t";
  for (const char* f : {"t/.hidden.py", "t/.dir/x.py", "t/real.py", "t/d/y.py"}) dir().write(f, "1");
  // Both targets are listed under their real names, so a followed link would show up as a second
  // path, link.py or dlink/y.py.
  fs::create_symlink(root / "real.py", root / "link.py");
  fs::create_directory_symlink(root / "d", root / "dlink");
  EXPECT_EQ(scan_relative(FileScanner{}, root).value(), (std::vector<std::string>{"d/y.py", "real.py"}));
}

// Asked for hidden entries, the walk lists them all but what version control keeps, and still no
// link; a filter admitting all takes any name and size.
TEST_F(ScannerTest, HiddenEntriesAreListedWhenAskedForButVersionControlsAreNot) {
  const auto root = dir().path() / "t";
  // sub/.git is a plain file, as in a linked work tree, and has to be left out just like the
  // folder t/.git.
  for (const char* f : {"t/.hidden.py", "t/.dir/x.py", "t/real.py", "t/node_modules/m.js", "t/.git/config",
                        "t/.hg/store", "t/.svn/entries", "t/.bzr/branch", "t/sub/.git", "t/sub/README"})
    dir().write(f, "1");
  fs::create_symlink(root / "real.py", root / "link.py");
  const FileScanner scanner{.filter = FileFilter::admitting_all(), .hidden = true};
  EXPECT_EQ(scan_relative(scanner, root).value(),
            (std::vector<std::string>{".dir/x.py", ".hidden.py", "node_modules/m.js", "real.py", "sub/README"}));
}

TEST_F(ScannerTest, EntriesSortByComponentAndCarryMetadata) {
  const auto root = dir().path() / "s";
  for (const char* f : {"s/a.b", "s/a/x.c", "s/a-z.c", "s/B.H", "s/a/a.c"}) dir().write(f, "12345");
  dir().write("s/old.c", "1");
  // A day before the epoch. The entry's time is unsigned, so old.c must come out as 0 below and
  // not wrap to a huge number.
  const timespec times[2] = {{-86400, 0}, {-86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root / "old.c").c_str(), times, 0), 0);
  FileScanner scanner;
  // An empty set lifts the limit on extensions instead of admitting none, which lets a.b be
  // listed.
  scanner.filter.set_allowed_extensions({});
  const auto first = scanner.scan(root);
  ASSERT_TRUE(first) << first.error().message();
  // Folder "a" is compared as the component "a", which is shorter than "a-z.c" and "a.b" and so
  // comes first. Compared as whole strings, its files would come after both. Capitals sort before
  // small letters.
  EXPECT_EQ(relative_paths(*first, root), (std::vector<std::string>{"B.H", "a/a.c", "a/x.c", "a-z.c", "a.b", "old.c"}));
  // The extension is lowered while the path keeps its case.
  EXPECT_EQ((*first)[0].extension, "h");
  EXPECT_EQ((*first)[0].size, 5U);
  EXPECT_EQ((*first)[0].path, (root / "B.H").string());
  EXPECT_GT((*first)[0].mtime_secs, 1600000000U);
  EXPECT_EQ((*first)[5].mtime_secs, 0U);
  EXPECT_EQ(scanner.scan(root).value(), *first) << "a second scan gives the same list";
}

TEST_F(ScannerTest, ExcludePatternsApplyBelowTheRootOnly) {
  // A project kept inside a folder named like a default exclude pattern is still scanned.
  const auto root = dir().path() / "build" / "vendor" / "proj";
  for (const char* f :
       {"build/vendor/proj/src/a.rs", "build/vendor/proj/target/b.rs", "build/vendor/proj/web/c.min.js"})
    dir().write(f, "1");
  // The folders build and vendor above the root do not count, but target and *.min.js below it
  // still do.
  EXPECT_EQ(scan_relative(FileScanner{}, root).value(), std::vector<std::string>{"src/a.rs"});
}

TEST_F(ScannerTest, ConfiguredPatternsPruneFoldersBelowTheRoot) {
  const auto root = dir().path() / "p";
  for (const char* f : {"p/gen/a.ts", "p/x/gen/b.ts", "p/src/legacy/c.ts", "p/src/d.ts", "p/src/gen.ts"})
    dir().write(f, "1");
  FileScanner scanner;
  // A bare name and a path pattern. "gen" prunes a folder of that name at any depth but leaves the
  // file src/gen.ts.
  const std::vector<std::string> extra{"gen", "src/legacy/**"};
  scanner.filter.add_exclude_patterns(extra);
  EXPECT_EQ(scan_relative(scanner, root).value(), (std::vector<std::string>{"src/d.ts", "src/gen.ts"}));
  const auto lines = scanner.override_lines();
  EXPECT_EQ(std::ranges::count(lines, "!**/gen/**"), 1);
  EXPECT_EQ(std::ranges::count(lines, "!src/legacy/**"), 1);
  EXPECT_EQ(std::ranges::count(lines, "!**/*.min.js"), 0);
}

// Manifests count where the walk goes, whatever the filter says of their names and sizes; those
// whose text decides, or names their package, are read.
TEST_F(ScannerTest, TheTreeComesWithTheManifestsOfTheFoldersWalked) {
  const auto root = dir().path() / "m";
  git_init(root);
  dir().write("m/.gitignore", "ignored/\n");
  dir().write("m/package.json", R"({"workspaces": ["packages/*"]})");
  dir().write("m/packages/a/package.json", R"({"name": "a"})");
  dir().write("m/packages/a/index.js", "1");
  dir().write("m/svc/go.mod", "module svc\n");  // an extension the scan does not list
  dir().write("m/svc/main.go", "1");
  dir().write("m/gems/Gemfile", "source 'x'\n");
  // 200 bytes against the limit of 100 set below: the folder still counts as a project, though
  // setup.py is not among the files.
  dir().write("m/big/setup.py", std::string(200, '#'));
  dir().write("m/ignored/Cargo.toml", "[workspace]\n");
  dir().write("m/.hidden/pyproject.toml", "");
  dir().write("m/node_modules/dep/package.json", "{}");
  FileScanner scanner;
  scanner.filter.set_max_file_size(100);
  const auto tree = scanner.scan_tree(root);
  ASSERT_TRUE(tree) << tree.error().message();
  const std::string at = root.string();
  using enum PackageKind;
  // Sorted by folder, with the workspace flag second. Nothing appears for the ignored, hidden and
  // node_modules folders, as the walk does not enter them.
  EXPECT_EQ(tree->manifests, (std::vector<ProjectManifest>{{at, true},
                                                           {at + "/big", false},
                                                           {at + "/gems", false},
                                                           {at + "/packages/a", false, npm, "a"},
                                                           {at + "/svc", false, go, "svc"}}));
  // setup.py is over the size limit, and Gemfile and go.mod have no listed extension, so they
  // appear as manifests only.
  EXPECT_EQ(relative_paths(tree->files, at),
            (std::vector<std::string>{"package.json", "packages/a/index.js", "packages/a/package.json", "svc/main.go"}));
}

TEST_F(ScannerTest, RootErrorsAndCancellation) {
  const auto file = dir().write("f.py", "1");
  const auto not_dir = FileScanner{}.scan(file);
  ASSERT_FALSE(not_dir);
  // A root that is a file gets a message of its own, while a missing one is reported below as an
  // I/O error.
  EXPECT_EQ(not_dir.error().message(), "Path is not a directory: " + file.string());
  const auto missing = FileScanner{}.scan(dir().path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Error::Kind::Io);

  fs::create_directory(dir().path() / "empty");
  // An empty folder is a success with an empty list, not an error.
  EXPECT_TRUE(FileScanner{}.scan(dir().path() / "empty").value().empty());

  dir().write("c/a.py", "1");
  std::stop_source stop;
  // Stopped before the scan starts, so the outcome does not depend on timing.
  stop.request_stop();
  const auto cancelled = FileScanner{}.scan(dir().path() / "c", stop.get_token());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind(), Error::Kind::Cancelled);
}

// Whatever a tree holds where an ignore file is read, the scan neither waits on it nor reads it: a
// FIFO (whose plain open waits for a writer forever), a socket, a link to a device or to a FIFO
// reads as no ignore file, and the rest of the tree is listed.
TEST_F(ScannerTest, AnIgnoreFileThatIsNoRegularFileIsPassedOver) {
  const auto make_fifo = [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); };
  const auto make_socket = [](const fs::path& at) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a short fixed array, and strcpy checks no bounds. Being strictly shorter leaves
    // room for the closing NUL.
    ASSERT_LT(at.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, at.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);  // the socket file stays
  };
  const struct {
    const char* kind;
    std::function<void(const fs::path&)> make;
  } kinds[] = {
      {"a FIFO", make_fifo},
      {"a socket", make_socket},
      {"a link to a device", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
      {"a link to a FIFO", [&](const fs::path& at) {
         // The FIFO stands beside the link under a longer name, which is not an ignore file's
         // name, so it is met through the link alone.
         make_fifo(at.string() + ".fifo");
         fs::create_symlink(at.string() + ".fifo", at);
       }},
  };
  // The last two are git's own files, which the scan reads for its rules and settings; they must
  // be as harmless as the ignore files in the tree.
  const char* places[] = {".ignore", ".gitignore", "sub/.gitignore", ".git/info/exclude", ".git/config"};
  int n = 0;
  for (const auto& kind : kinds) {
    for (const char* place : places) {
      SCOPED_TRACE(fmt::format("{} as {}", kind.kind, place));
      // A fresh tree for each of the 4 × 5 pairs, since the entry made below replaces a file.
      const auto root = dir().path() / fmt::format("t{}", n++);
      // Git has to run before the odd entry is made, because git itself would read .git/config.
      git_init(root);
      for (const char* f : {"a.py", "sub/b.py"}) dir().write(root.lexically_relative(dir().path()) / f, "1");
      // Clears a file that git init may have made, as mkfifo, bind and create_symlink fail on a
      // name in use. Where nothing stands, remove does nothing.
      fs::remove(root / place);
      kind.make(root / place);
      // Run on a thread of its own, left behind should it block, so that the test fails instead
      // of hanging the suite.
      auto result = std::make_shared<std::promise<Result<std::vector<std::string>>>>();
      auto scan = result->get_future();
      // The thread holds its own copies of the root and of the pointer to the promise, so both
      // outlive the test if the scan never returns.
      std::thread([result, root] { result->set_value(scan_relative(FileScanner{}, root)); }).detach();
      // Has to come before get(), which would wait without limit.
      ASSERT_EQ(scan.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the scan blocks";
      const auto listed = scan.get();
      ASSERT_TRUE(listed) << listed.error().message();
      EXPECT_EQ(*listed, (std::vector<std::string>{"a.py", "sub/b.py"}));
    }
  }
}

}  // namespace
}  // namespace larkspindle::processing
