#include "core/utils/security.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace larkspindle::utils {
namespace {

using larkspindle::testing::run_process;
using larkspindle::testing::TempDir;

// xxhsum -H3 prints "XXH3 (<file>) = <16 hex digits>": the independent oracle for our hashes.
std::string xxhsum(const std::filesystem::path& file) {
  const auto r = run_process({"xxhsum", "-H3", file.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto start = r.out.rfind("= ");
  return start == std::string::npos ? r.out : r.out.substr(start + 2, 16);
}

TEST(ComputeFileHashTest, AgreesWithXxhsumAcrossReadBoundaries) {
  TempDir dir;
  for (std::size_t size : {0UL, 1UL, 65535UL, 65536UL, 65537UL, 3UL * 65536 + 17}) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + 7) % 251);
    const auto file = dir.write("f" + std::to_string(size), content);
    const auto hash = compute_file_hash(file);
    ASSERT_TRUE(hash) << hash.error().message();
    EXPECT_EQ(*hash, xxhsum(file)) << "size " << size;
    EXPECT_EQ(*hash, hash_bytes(content));
  }
}

TEST(ComputeFileHashTest, AgreesWithXxhsumOnRealFiles) {
  for (const char* file : {"/usr/include/stdio.h", "/etc/os-release", "/usr/bin/sh"}) {
    if (!std::filesystem::exists(file)) continue;
    EXPECT_EQ(compute_file_hash(file).value(), xxhsum(file)) << file;
  }
}

TEST(ComputeFileHashTest, MissingFileAndDirectoryFailWithIo) {
  TempDir dir;
  const auto missing = compute_file_hash(dir.path() / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Error::Kind::Io);
  EXPECT_EQ(missing.error().as_io()->code, std::errc::no_such_file_or_directory);
  const auto directory = compute_file_hash(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().kind(), Error::Kind::Io);
  EXPECT_EQ(directory.error().as_io()->code, std::errc::is_a_directory);
}

}  // namespace
}  // namespace larkspindle::utils
