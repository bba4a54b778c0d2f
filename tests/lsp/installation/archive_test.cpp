/*
 * Unpacks ZIP, tar.gz and single gzip archives into a temporary workspace and checks what lands on
 * disk. make_archive builds each archive by a kind name, sometimes with a parameter after a colon,
 * and the extractor then runs against the workspace's destination. Failure tests look at three
 * things: the exact error, a destination cleared of what the failed run wrote, and an outside
 * folder left as it was. Size limits are computed from the archive file itself, so the expected
 * refusal text must be built while that file still exists.
 */
#include "lsp/installation/archive.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "lsp/installation/installation_support.hpp"

namespace larkspindle::lsp::installation {
namespace {

using namespace testing;

TEST(SafeJoinTest, OrdinaryComponentsJoinAndUnsafeOnesAreRefusedByName) {
  const fs::path dest = "/srv/dest";
  struct Case {
    std::string member;
    std::string joined;  // empty: refused
  };
  // Any .. component is refused, even in a/../b, which would stay inside; nothing is normalised
  // first. An empty name and ./. give the destination itself, so callers must expect that path. A
  // backslash is an ordinary character here: turning it into a separator is left to the ZIP
  // reader.
  const std::vector<Case> cases = {
      {"bin/tool", "/srv/dest/bin/tool"},
      {"./bin//tool/", "/srv/dest/bin/tool"},
      {"bin/./tool", "/srv/dest/bin/tool"},
      {"", "/srv/dest"},
      {"./.", "/srv/dest"},
      {"dir\\file", "/srv/dest/dir\\file"},
      {"/etc/passwd", ""},
      {"..", ""},
      {"../x", ""},
      {"a/../b", ""},
      {"a/../../x", ""},
  };
  for (const auto& c : cases) {
    const auto joined = safe_join(dest, c.member);
    if (c.joined.empty()) {
      ASSERT_FALSE(joined) << c.member;
      EXPECT_EQ(joined.error().message(), "unsafe path in archive: " + c.member);
    } else {
      ASSERT_TRUE(joined) << c.member;
      EXPECT_EQ(joined->string(), c.joined);
    }
  }
}

TEST(ExtractZipTest, WritesFoldersFilesModesAndLinkTextsInsideTheDestination) {
  Workspace w;
  const auto zip = w.root.path() / "layout.zip";
  make_archive("zip-layout", zip);
  ASSERT_TRUE(extract_zip(zip, w.destination));
  const auto& d = w.destination;
  EXPECT_EQ(t::read_file(d / "a/b.txt"), "b\n");
  EXPECT_EQ(t::read_file(d / "c"), "c\n");
  EXPECT_TRUE(fs::is_directory(d / "dir"));
  // The replace call swaps out all 600 filler spaces, so the expected text is simply "bzip2 "
  // repeated 100 times.
  EXPECT_EQ(t::read_file(d / "b.bz2"), std::string(600, ' ').replace(0, 600, [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "bzip2 ";
    return s;
  }()));
  // The recorded Unix mode makes the server's executable executable.
  EXPECT_EQ(mode_of(d / "bin/tool"), 0755u);
  // Running the file shows that the mode works in practice and that the contents are whole.
  EXPECT_EQ(t::run_process({(d / "bin/tool").string()}).out, "tool\n");
  // A symbolic-link entry is a plain file holding the link's text.
  EXPECT_FALSE(fs::is_symlink(d / "link"));
  EXPECT_EQ(t::read_file(d / "link"), "target/text");
  // Extraction leaves the archive in place; unpack_by_name, tested further down, is what deletes
  // one it could not unpack.
  EXPECT_TRUE(fs::exists(zip));
}

TEST(ExtractZipTest, NamesReadBackslashesAsTheReaderDoesAndDecodeCodePage437WithoutTheUtf8Flag) {
  Workspace w;
  const auto backslash = w.root.path() / "backslash.zip";
  make_archive("zip-backslash", backslash);
  ASSERT_TRUE(extract_zip(backslash, w.destination));
  // libarchive reads a backslash as a separator (Windows tools write them); safe_join then sees
  // every component.
  EXPECT_TRUE(fs::is_directory(w.destination / "lib"));
  EXPECT_EQ(t::read_file(w.destination / "dir/file"), "f\n");
  EXPECT_EQ(t::read_file(w.destination / "u8/file"), "u\n");

  const auto cp437 = w.root.path() / "cp437.zip";
  make_archive("zip-cp437", cp437);
  ASSERT_TRUE(extract_zip(cp437, w.destination));
  // C3 A9 is é in UTF-8. Both names must end up in that encoding on disk, whichever one the entry
  // used.
  EXPECT_EQ(t::read_file(w.destination / "caf\xc3\xa9.txt"), "1\n");
  EXPECT_EQ(t::read_file(w.destination / "caf\xc3\xa9-utf8.txt"), "2\n");
}

TEST(ExtractZipTest, ReadsZstandardEntries) {
  Workspace w;
  const auto zip = w.root.path() / "zstd.zip";
  make_archive("zip-zstd", zip);
  const auto result = extract_zip(zip, w.destination);
  ASSERT_TRUE(result) << result.error().chain();
  std::string expected;
  // 64 times 16 characters gives 1024 bytes.
  for (int i = 0; i < 64; ++i) expected += "zstandard entry ";
  EXPECT_EQ(t::read_file(w.destination / "z.txt"), expected);
}

TEST(ExtractZipTest, HostileArchivesFailAndChangeNothingOutside) {
  struct Case {
    std::string kind;
    std::string message;  // empty: any reader error
  };
  // The fourth case shows the order of steps: the backslash has already become a slash when the
  // name is checked, so the message says ../x. Encryption and checksum errors are worded by the
  // archive reader, so their text is not pinned.
  const std::vector<Case> cases = {
      {"zip-unsafe:../x", "unsafe path in archive: ../x"},
      {"zip-unsafe:/etc/x", "unsafe path in archive: /etc/x"},
      {"zip-unsafe:a/../../x", "unsafe path in archive: a/../../x"},
      {"zip-unsafe:..\\x", "unsafe path in archive: ../x"},  // read as a separator
      {"zip-encrypted", ""},
      {"zip-bad-crc", ""},
  };
  for (const auto& c : cases) {
    // Each case needs a new workspace, as the check for an empty destination would otherwise see
    // leftovers from an earlier one.
    Workspace w;
    const auto zip = w.root.path() / "hostile.zip";
    make_archive(c.kind, zip, w.outside);
    const auto result = extract_zip(zip, w.destination);
    ASSERT_FALSE(result) << c.kind;
    if (!c.message.empty()) {
      EXPECT_EQ(result.error().message(), c.message) << c.kind;
    }
    // What the entries before the bad one wrote is gone again.
    EXPECT_TRUE(fs::is_empty(w.destination)) << c.kind;
    w.expect_outside_untouched();
    // a/../../x resolves to ../x, so both names would land beside the destination, not in the
    // outside folder.
    EXPECT_FALSE(fs::exists(w.root.path() / "x")) << c.kind;
  }
}

TEST(ExtractZipTest, ALinkEntryCannotCarryALaterEntryOut) {
  Workspace w;
  const auto zip = w.root.path() / "through.zip";
  make_archive("zip-through-link", zip, w.outside);
  const auto result = extract_zip(zip, w.destination);
  // "out" is a plain file, so "out/x" cannot be created beneath it.
  EXPECT_FALSE(result);
  // is_symlink is also false for a path that does not exist, so this holds whether or not the
  // clean-up has already removed the entry.
  EXPECT_FALSE(fs::is_symlink(w.destination / "out"));
  w.expect_outside_untouched();
}

// The file an entry would replace is looked for only inside: a link planted in the destination
// must not let the entry remove a file outside.
TEST(ExtractZipTest, AnEntryBeyondAPlantedFolderLinkRemovesNothingOutside) {
  Workspace w;
  // The link is there before extraction starts. Refusal must therefore come from looking at the
  // disk, since the archive's own entries say nothing of it.
  fs::create_symlink(w.outside, w.destination / "out");
  const auto zip = w.root.path() / "beyond.zip";
  make_archive("zip-existing-beyond-link", zip, w.outside);
  const auto result = extract_zip(zip, w.destination);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "archive path escapes destination: out/secret");
  w.expect_outside_untouched();
}

TEST(ExtractZipTest, AFileEntryOverAPlantedLinkReplacesTheLink) {
  Workspace w;
  // Opening doc.txt for writing without removing the link first would follow it and overwrite the
  // secret outside.
  fs::create_symlink(w.outside / "secret", w.destination / "doc.txt");
  const auto zip = w.root.path() / "layout.zip";
  make_archive("zip-layout", zip);
  ASSERT_TRUE(extract_zip(zip, w.destination));
  EXPECT_FALSE(fs::is_symlink(w.destination / "doc.txt"));
  EXPECT_EQ(t::read_file(w.destination / "doc.txt"), "doc\n");
  w.expect_outside_untouched();
}

TEST(ExtractZipTest, OpenAndReadFailuresNameTheArchive) {
  Workspace w;
  const auto missing = w.root.path() / "missing.zip";
  auto result = extract_zip(missing, w.destination);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Failed to open " + missing.string());
  // Error 2 is ENOENT. The message names the archive and the system's reason is kept apart as a
  // cause, so the two are compared separately.
  EXPECT_EQ(result.error().causes(), std::vector<std::string>{"No such file or directory (os error 2)"});

  const auto not_zip = w.root.write("text.zip", "this is not a zip archive\n");
  result = extract_zip(not_zip, w.destination);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Failed to read zip archive " + not_zip.string());
  // Only the number of causes is fixed, since their wording comes from the reader.
  EXPECT_EQ(result.error().causes().size(), 1u);
}

TEST(ExtractTarGzTest, WritesModesTimesLinksAndPlainFilesForOtherKinds) {
  Workspace w;
  const auto tgz = w.root.path() / "layout.tar.gz";
  make_archive("tar-layout", tgz);
  const auto result = extract_tar_gz(tgz, w.destination);
  // chain() is streamed only on failure.
  ASSERT_TRUE(result) << result.error().chain();
  const auto& d = w.destination;
  EXPECT_EQ(mode_of(d / "lib/tool"), 0755u);  // 04755 without the set-user-id bit
  struct stat info {};
  ASSERT_EQ(::stat((d / "old").c_str(), &info), 0);
  // One second after the epoch cannot be the time of the test run, so it must have been taken from
  // the archive.
  EXPECT_EQ(info.st_mtime, 1);
  // read_symlink returns the stored text, so this checks that relative targets are kept as written
  // and not resolved.
  EXPECT_EQ(fs::read_symlink(d / "bin/tool"), "../lib/tool");
  EXPECT_EQ(fs::read_symlink(d / "current"), "lib");
  EXPECT_EQ(t::read_file(d / "lib/more"), "more\n");  // through a link that stays inside
  // equivalent compares the file's identity, not its contents: a copy would fail here.
  EXPECT_TRUE(fs::equivalent(d / "hard", d / "old"));
  // symlink_status does not follow links, so this really is a regular file at that name. Device
  // and pipe entries become empty files, which also keeps a later open from blocking on a pipe.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d / "dev")));
  EXPECT_EQ(fs::file_size(d / "dev"), 0u);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d / "fifo")));
  EXPECT_TRUE(fs::is_directory(d / "sub"));
}

TEST(ExtractTarGzTest, HostileArchivesFailAndChangeNothingOutside) {
  struct Case {
    std::string kind;
    std::string message;
  };
  // The two messages come from two checks. "unsafe path" is decided from the name alone, while
  // "escapes destination" depends on where links already on disk lead. A name such as out/x passes
  // the first and can only be caught by the second.
  const std::vector<Case> cases = {
      {"tar-unsafe:../x", "unsafe path in archive: ../x"},
      {"tar-unsafe:/etc/x", "unsafe path in archive: /etc/x"},
      {"tar-unsafe:a/../../x", "unsafe path in archive: a/../../x"},
      {"tar-link-out", "archive path escapes destination: out/x"},
      {"tar-link-out-existing", "archive path escapes destination: out/secret"},
      {"tar-link-out-folder", "archive path escapes destination: out/"},
      {"tar-link-chain", "archive path escapes destination: a/x"},
      {"tar-hard-out", "unsafe path in archive: ../outside/secret"},
      {"tar-hard-through-link", "archive path escapes destination: h"},
  };
  for (const auto& c : cases) {
    Workspace w;
    const auto tgz = w.root.path() / "hostile.tar.gz";
    make_archive(c.kind, tgz, w.outside);
    const auto result = extract_tar_gz(tgz, w.destination);
    ASSERT_FALSE(result) << c.kind;
    EXPECT_EQ(result.error().message(), c.message) << c.kind;
    // A link left behind would count as an entry too, so this also shows that links made before
    // the failure are removed.
    EXPECT_TRUE(fs::is_empty(w.destination)) << c.kind;
    w.expect_outside_untouched();
    EXPECT_FALSE(fs::exists(w.root.path() / "x"));
    EXPECT_FALSE(fs::exists(w.outside / "x"));
  }
}

TEST(ExtractTarGzTest, AFileEntryOverALinkReplacesTheLink) {
  Workspace w;
  const auto tgz = w.root.path() / "over.tar.gz";
  make_archive("tar-file-over-link", tgz, w.outside);
  ASSERT_TRUE(extract_tar_gz(tgz, w.destination));
  EXPECT_FALSE(fs::is_symlink(w.destination / "f"));
  // Had the write followed the link, f would still be a link and the text would have gone to its
  // target.
  EXPECT_EQ(t::read_file(w.destination / "f"), "replaced\n");
  w.expect_outside_untouched();
}

TEST(ExtractTarGzTest, ATruncatedStreamFailsAndTakesTheCompleteEntriesAway) {
  Workspace w;
  fs::create_directories(w.destination / "kept");  // there before: stays
  const auto tgz = w.root.path() / "cut.tar.gz";
  make_archive("tar-truncated", tgz);
  const auto result = extract_tar_gz(tgz, w.destination);
  ASSERT_FALSE(result);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(w.destination)) left.push_back(entry.path().filename().string());
  // Directory order is unspecified, but a single expected name needs no sorting. The clean-up must
  // remove only what this run created, not empty the whole destination.
  EXPECT_EQ(left, std::vector<std::string>{"kept"});
  const auto missing = w.root.path() / "missing.tar.gz";
  const auto open = extract_tar_gz(missing, w.destination);
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().message(), "Failed to open " + missing.string());
}

TEST(UnpackLimitTest, AHundredTimesTheArchiveWithinAFloorAndACeiling) {
  // 100 << 10 is 102400 bytes, and a hundred times that, 10240000, still lies below the floor. 1
  // << 20 gives exactly 100 MiB, between the bounds. 1 << 30 would give 100 GiB and is cut to the
  // ceiling. The largest 64-bit size must also give the ceiling, though a hundred times it no
  // longer fits in 64 bits.
  EXPECT_EQ(unpack_limit(0), kMinUnpackAllowance);
  EXPECT_EQ(unpack_limit(100 << 10), kMinUnpackAllowance);
  EXPECT_EQ(unpack_limit(1 << 20), 100u << 20);
  EXPECT_EQ(unpack_limit(1 << 30), kMaxUnpackedBytes);
  EXPECT_EQ(unpack_limit(~std::uint64_t{0}), kMaxUnpackedBytes);
}

// Reads the size from disk, so it must be called before unpack_by_name deletes the archive.
std::string refusal(const fs::path& archive) {
  const auto size = fs::file_size(archive);
  return fmt::format("Refusing to unpack {}: its contents exceed {} bytes, the most an archive of {} bytes may unpack to",
                     archive.string(), unpack_limit(size), size);
}

TEST(ExtractTarGzTest, ATwoMegabyteArchiveOfTwoGibIsRefusedWithNothingLeftBehind) {
  Workspace w;
  const auto tgz = w.root.path() / "zeros.tar.gz";
  make_archive("tar-zeros:2147483648", tgz);
  // Below 3 MiB the allowance stays under 300 MiB, far less than the 2 GiB inside, so the refusal
  // follows from the ratio however well the compressor did.
  EXPECT_LT(fs::file_size(tgz), 3u << 20);
  const auto result = extract_tar_gz(tgz, w.destination);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), refusal(tgz));
  EXPECT_TRUE(fs::is_empty(w.destination));  // first.txt, written before, went too
  // Laid out by its name, the archive goes as well.
  ASSERT_FALSE(unpack_by_name(tgz, w.destination, /*single_gzip=*/false));
  // A failed unpack_by_name deletes the archive as well as the partial output, so a later attempt
  // cannot pick up the bad file.
  EXPECT_FALSE(fs::exists(tgz));
  EXPECT_TRUE(fs::is_empty(w.destination));
  w.expect_outside_untouched();
}

TEST(ExtractTest, ContentsPastTheAllowanceAreRefusedAsAnnouncedOrAsTheyArrive) {
  Workspace w;
  // The ZIP entry announces its 100 MiB: refused before it is written.
  const auto zip = w.root.path() / "zeros.zip";
  make_archive("zip-zeros:104857600", zip);
  const auto unzipped = extract_zip(zip, w.destination);
  ASSERT_FALSE(unzipped);
  EXPECT_EQ(unzipped.error().message(), refusal(zip));
  EXPECT_TRUE(fs::is_empty(w.destination));
  // A single gzip file announces nothing: refused once the allowance is written, the part removed.
  const auto gz = w.root.path() / "zeros.gz";
  // Deflate shrinks zeros about a thousand to one, so 100 MiB become roughly 100 KiB. A hundred
  // times that is about 10 MiB, a tenth of the contents.
  make_archive("gz-zeros:104857600", gz);
  const auto gunzipped = extract_gz(gz, w.destination);
  ASSERT_FALSE(gunzipped);
  EXPECT_EQ(gunzipped.error().message(), refusal(gz));
  EXPECT_TRUE(fs::is_empty(w.destination));
  // The expected text was compared above because the archive is gone after this call.
  ASSERT_FALSE(unpack_by_name(gz, w.destination, /*single_gzip=*/true));
  EXPECT_FALSE(fs::exists(gz));
}

TEST(ExtractTarGzTest, ADotEntryLeavesTheDestinationItself) {
  Workspace w;
  // A mode unlike both the usual default and the entry's 000, so that any change to the
  // destination shows.
  fs::permissions(w.destination, fs::perms(0750));
  struct stat before {};
  ASSERT_EQ(::stat(w.destination.c_str(), &before), 0);
  const auto tgz = w.root.path() / "dot.tar.gz";
  make_archive("tar-dot-mode-000", tgz);
  const auto result = extract_tar_gz(tgz, w.destination);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(mode_of(w.destination), 0750u);
  struct stat after {};
  ASSERT_EQ(::stat(w.destination.c_str(), &after), 0);
  // Making bin/ inside it moves its time on, maybe across a second; the entry's own time (0) must not land.
  EXPECT_GE(after.st_mtime, before.st_mtime);
  EXPECT_EQ(t::read_file(w.destination / "bin/tool"), "tool\n");
}

TEST(ExtractGzTest, UnpacksBesideWithoutTheLastExtensionAsAnExecutable) {
  Workspace w;
  const auto gz = w.root.path() / "tool-x86_64.gz";
  make_archive("gz", gz);
  ASSERT_TRUE(extract_gz(gz, w.destination));
  // The gzip format stores no permissions, so the executable mode is set by the extractor. The
  // output name is the archive's own without .gz.
  EXPECT_EQ(mode_of(w.destination / "tool-x86_64"), 0755u);
  EXPECT_EQ(t::run_process({(w.destination / "tool-x86_64").string()}).out, "unpacked\n");

  const auto double_ext = w.root.path() / "tool.tar.gz";
  make_archive("gz", double_ext);
  ASSERT_TRUE(extract_gz(double_ext, w.destination));
  // Only the last extension goes: tool.tar.gz becomes tool.tar, and the result is not unpacked
  // further as a tar.
  EXPECT_TRUE(fs::exists(w.destination / "tool.tar"));

  const auto bare = w.root.path() / ".gz";
  make_archive("gz", bare);
  // Without .gz nothing is left to name the output, so the call fails instead of writing to the
  // destination path itself.
  const auto invalid = extract_gz(bare, w.destination);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "Invalid filename");

  const auto cut = w.root.path() / "cut.gz";
  make_archive("gz-truncated", cut);
  // A stream cut short must be an error, even though part of the data could be decoded.
  EXPECT_FALSE(extract_gz(cut, w.destination));
}

}  // namespace
}  // namespace larkspindle::lsp::installation
