// Reading source files: the size limits, the memory-mapped road and its lock, the long-line guard.
#include "core/parser/source_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/parser/tree_sitter_parser.hpp"
#include "support/listed_file.hpp"
#include "support/test_support.hpp"

namespace larkspindle::parser {
namespace {

// Lines of 99 characters and a line feed.
std::string text_of_size(std::size_t size) {
  std::string text(size, 'x');
  for (std::size_t i = 99; i < size; i += 100) text[i] = '\n';
  return text;
}

// A sparse file of `size` bytes: NUL bytes with a line feed every `line` bytes (none when 0). Big
// files cost no disk writes this way.
std::filesystem::path sparse_file(const std::filesystem::path& path, std::uint64_t size, std::uint64_t line = 0) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  for (std::uint64_t at = line; line != 0 && at < size; at += line)
    EXPECT_EQ(::pwrite(fd, "\n", 1, static_cast<off_t>(at)), 1);
  ::close(fd);
  return path;
}

// `path` read and mapped as the parser does, opened as a run opens a file it listed.
Result<SourceText> read_listed(const std::filesystem::path& path, std::uint64_t mmap_threshold) {
  auto file = LS_TRY(testing::open_listed(path));
  return read_source_file(std::move(file), path, mmap_threshold);
}

Result<MmapStr> map_listed(const std::filesystem::path& path) {
  auto file = LS_TRY(testing::open_listed(path));
  return MmapStr::map(std::move(file), path);
}

// Holds an exclusive advisory lock on a file, as a writer would.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY)) {
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~ExclusiveLock() { ::close(fd_); }

 private:
  int fd_;
};

TEST(SourceReaderTest, FiftyMebibytesAreReadAndOneByteMoreIsRefused) {
  testing::TempDir dir;
  const auto at_limit = sparse_file(dir.path() / "at_limit.py", kMaxSourceBytes, 1'048'576);
  const auto read = read_listed(at_limit, 10'485'760);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->text.size(), kMaxSourceBytes);

  const auto over = sparse_file(dir.path() / "over.py", kMaxSourceBytes + 1, 1'048'576);
  const auto refused = read_listed(over, 10'485'760);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Error::Kind::Generic);
  EXPECT_EQ(refused.error().message(), "File exceeds maximum size (50 MiB): " + over.string());
}

TEST(SourceReaderTest, FilesAboveTheThresholdAreMappedUnderASharedLock) {
  testing::TempDir dir;
  const auto at = dir.write("at.py", text_of_size(1000));
  const auto above = dir.write("above.py", text_of_size(1001));
  EXPECT_EQ(read_listed(at, 1000)->text, text_of_size(1000));
  EXPECT_EQ(read_listed(above, 1000)->text, text_of_size(1001));

  // A writer's exclusive lock stops only the mapped road.
  const ExclusiveLock lock_at(at);
  const ExclusiveLock lock_above(above);
  EXPECT_TRUE(read_listed(at, 1000));
  const auto locked = read_listed(above, 1000);
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().message().starts_with("Failed to acquire advisory read lock on " + above.string() + ": "))
      << locked.error().message();
}

TEST(SourceReaderTest, MapsShareTheirLockAndReleaseIt) {
  testing::TempDir dir;
  const auto path = dir.write("a.py", "print(1)\n");
  {
    auto first = map_listed(path);
    auto second = map_listed(path);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->text(), "print(1)\n");
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "held while mapped";
    ::close(fd);
  }
  const int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "released with the map";
  ::close(fd);

  const auto empty = map_listed(dir.write("empty.py", ""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text(), "");
}

TEST(SourceReaderTest, MapRefusesHugeFilesAndNonUtf8ReadsAsLatin1) {
  testing::TempDir dir;
  const auto huge = sparse_file(dir.path() / "huge.py", kMaxMappedBytes + 1);
  const auto too_big = map_listed(huge);
  ASSERT_FALSE(too_big);
  ASSERT_NE(too_big.error().as_validation(), nullptr);
  EXPECT_EQ(too_big.error().as_validation()->message,
            "File size 1073741825 exceeds maximum allowed size of 1073741824 bytes");
  EXPECT_EQ(too_big.error().as_validation()->field_name, "file_size");
  EXPECT_EQ(too_big.error().as_validation()->field_value, "1073741825");

  // Any bytes map; text that is not UTF-8 is read as Latin-1, each byte one character.
  const std::string latin1("int caf\xe9;\n\xff\x00\x01", 13);
  const auto binary = dir.write("latin1.c", latin1);
  const auto mapped = map_listed(binary);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->text(), latin1);
  // The bytes read are told too, as the file's record keeps them.
  for (const std::uint64_t threshold : {std::uint64_t{10'485'760}, std::uint64_t{0}}) {  // read, then mapped
    const auto decoded = read_listed(binary, threshold);
    ASSERT_TRUE(decoded) << threshold;
    EXPECT_EQ(decoded->text, std::string("int caf\xc3\xa9;\n\xc3\xbf\x00\x01", 15)) << threshold;
    ASSERT_TRUE(decoded->decoded_from) << threshold;
    EXPECT_EQ(decoded->decoded_from->size, latin1.size());
    EXPECT_EQ(decoded->decoded_from->checksum, compute_checksum(latin1));
  }
  // UTF-8 text comes back as it is.
  const auto utf8 = read_listed(dir.write("utf8.c", "int caf\xc3\xa9;\n"), 0);
  EXPECT_EQ(utf8->text, "int caf\xc3\xa9;\n");
  EXPECT_FALSE(utf8->decoded_from);

  const auto missing = read_listed(dir.path() / "missing.py", 10'485'760);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Error::Kind::Io);
  dir.write("bad", "x\n");
  EXPECT_FALSE(map_listed(dir.path() / std::string("bad\0name", 8)));
}

TEST(SourceReaderTest, LongLinesAreRefusedOnlyInFilesAboveTwoMebibytes) {
  testing::TempDir dir;
  const auto with_line = [&](std::size_t line, std::string_view ending) {
    std::string text(line, 'a');
    text += ending;
    text += text_of_size(3 * 1'048'576 - text.size());
    return dir.write("f.js", text);
  };
  EXPECT_TRUE(read_listed(with_line(kMaxLineBytes, "\n"), 10'485'760));
  EXPECT_TRUE(read_listed(with_line(kMaxLineBytes, "\r\n"), 10'485'760)) << "the carriage return is not counted";
  const auto refused = read_listed(with_line(kMaxLineBytes + 1, "\n"), 10'485'760);
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().message(),
      "File " + (dir.path() / "f.js").string() +
          " contains a 2097153-byte line exceeding the 2097152-byte parse limit (likely minified/generated); skipping");
  // Exactly 2 MiB in one line: not scanned.
  EXPECT_TRUE(read_listed(dir.write("g.js", std::string(kMaxLineBytes, 'a')), 10'485'760));
}

TEST(SourceReaderTest, FindsTheFirstLongLine) {
  EXPECT_EQ(find_long_line("ab\nabcd\nabcdef", 3), 4U);
  EXPECT_EQ(find_long_line("abc\r\nabc\r", 3), 4U) << "a final carriage return belongs to its line";
  EXPECT_FALSE(find_long_line("abc\r\nabc\n", 3));
  EXPECT_FALSE(find_long_line("", 0));
}

// A device is no source file: it is not read at all (an endless one would fill memory up to the limit).
TEST(SourceReaderTest, DevicesAreNotRead) {
  const auto zeros = read_listed("/dev/zero", 10'485'760);
  ASSERT_FALSE(zeros);
  EXPECT_EQ(zeros.error().message(), "I/O error: is not a regular file (a character device)");
}

}  // namespace
}  // namespace larkspindle::parser
