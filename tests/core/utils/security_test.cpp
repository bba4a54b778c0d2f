#include "core/utils/security.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

// The hash of a file read through its descriptor.
Result<std::string> hash_of(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error(IoError::last()));
  auto hash = compute_file_hash(fd);
  ::close(fd);
  return hash;
}

TEST(ComputeFileHashTest, AgreesWithXxhsumAcrossReadBoundaries) {
  TempDir dir;
  for (std::size_t size : {0UL, 1UL, 65535UL, 65536UL, 65537UL, 3UL * 65536 + 17}) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + 7) % 251);
    const auto file = dir.write("f" + std::to_string(size), content);
    const auto hash = hash_of(file);
    ASSERT_TRUE(hash) << hash.error().message();
    EXPECT_EQ(*hash, xxhsum(file)) << "size " << size;
    EXPECT_EQ(*hash, hash_bytes(content));
  }
}

TEST(ComputeFileHashTest, AgreesWithXxhsumOnRealFiles) {
  for (const char* file : {"/usr/include/stdio.h", "/etc/os-release", "/usr/bin/sh"}) {
    if (!std::filesystem::exists(file)) continue;
    EXPECT_EQ(hash_of(file).value(), xxhsum(file)) << file;
  }
}

TEST(ComputeFileHashTest, ReadErrorFailsWithIo) {
  TempDir dir;
  const auto directory = hash_of(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().kind(), Error::Kind::Io);
  EXPECT_EQ(directory.error().as_io()->code, std::errc::is_a_directory);
}

}  // namespace
}  // namespace larkspindle::utils
