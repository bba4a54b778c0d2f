// Reading a source file under the parser's size limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/processing/file_read.hpp"

namespace larkspindle::parser {

inline constexpr std::uint64_t kMaxSourceBytes = 52'428'800;     // 50 MiB, inclusive
inline constexpr std::uint64_t kMaxMappedBytes = 1'073'741'824;  // 1 GiB, inclusive
inline constexpr std::size_t kMaxLineBytes = 2'097'152;          // 2 MiB; also the size that enables the check

// A read-only shared map of a whole file, holding a shared advisory lock (flock) on it so
// that a writer holding an exclusive lock makes opening fail instead of tearing the read.
// Destruction unlocks, unmaps and closes, in that order.
class MmapStr {
 public:
  // Maps `file` (`path` names it in messages). Fails with Error::Io, Error::Validation for a file
  // over 1 GiB ("file_size"), Error::Generic when the lock is held elsewhere.
  static Result<MmapStr> map(processing::RegularFile file, const std::filesystem::path& path);

  MmapStr(MmapStr&& other) noexcept;
  MmapStr& operator=(MmapStr&&) = delete;
  MmapStr(const MmapStr&) = delete;
  ~MmapStr();

  std::string_view text() const { return {static_cast<const char*>(map_), size_}; }

 private:
  MmapStr(int fd, void* map, std::size_t map_length, std::size_t size)
      : fd_(fd), map_(map), map_length_(map_length), size_(size) {}

  int fd_ = -1;
  void* map_ = nullptr;
  std::size_t map_length_ = 0;
  std::size_t size_ = 0;
};

// A source file's text, with what was on disk where the two differ.
struct SourceText {
  struct Bytes {
    std::uint64_t size = 0;
    std::string checksum;  // as compute_checksum gives it
  };
  std::string text;
  // Only for a file decoded from Latin-1: the bytes read, which the file's record describes, as
  // change detection reads the file's bytes.
  std::optional<Bytes> decoded_from;
};

// The whole of `file` (`path` names it in messages) as UTF-8 text; a file that is not UTF-8 is read
// as Latin-1. Files over 50 MiB are refused; files over `mmap_threshold` bytes go through MmapStr
// (unmapped again before returning); files over 2 MiB with a line longer than 2 MiB (a carriage
// return before the line feed not counted) are refused as minified or generated.
Result<SourceText> read_source_file(processing::RegularFile file, const std::filesystem::path& path,
                                    std::uint64_t mmap_threshold);

// The length of the first line longer than `limit` bytes, if any (lines end at line feeds; a
// carriage return just before the line feed is not part of the line).
std::optional<std::size_t> find_long_line(std::string_view text, std::size_t limit);

}  // namespace larkspindle::parser
