/*
 * Reads an opened source file into an owned UTF-8 string, within limits on file size and line
 * length. read_source_file checks the size, reads directly or copies out of a locked map, decodes
 * if needed, and checks line lengths last, on the decoded text. Failures come back as error
 * values.
 */
#include "core/parser/source_reader.hpp"
#include "core/utils/utf8.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/parser/utf8.hpp"
#include "core/processing/file_read.hpp"
#include "core/utils/security.hpp"

namespace larkspindle::parser {

namespace {

// The division is in whole MiB: 52'428'800 / 1'048'576 is 50. A limit that is not a multiple would
// be shown rounded down.
Error too_large(const std::filesystem::path& path) {
  return Error::generic(
      fmt::format("File exceeds maximum size ({} MiB): {}", kMaxSourceBytes / 1'048'576, path.string()));
}

}  // namespace

Result<MmapStr> MmapStr::map(processing::RegularFile file, const std::filesystem::path& path) {
  const std::uint64_t size = file.size();
  if (size > kMaxMappedBytes)
    return std::unexpected(
        Error::validation(fmt::format("File size {} exceeds maximum allowed size of {} bytes", size, kMaxMappedBytes),
                          "file_size", std::to_string(size)));
  // LOCK_NB makes a conflicting lock fail at once instead of blocking the parse.
  if (::flock(file.fd(), LOCK_SH | LOCK_NB) != 0)
    return std::unexpected(Error::generic(
        fmt::format("Failed to acquire advisory read lock on {}: {}", path.string(), std::strerror(errno))));
  // An empty file still gets a one-byte map, so the text pointer is never null.
  const std::size_t map_length = size == 0 ? 1 : static_cast<std::size_t>(size);
  void* map = ::mmap(nullptr, map_length, PROT_READ, MAP_SHARED, file.fd(), 0);
  if (map == MAP_FAILED) {
    // Taken before the unlock, since that call could overwrite errno.
    const Error error(IoError::last());
    ::flock(file.fd(), LOCK_UN);
    return std::unexpected(error);
  }
  // From here the destructor closes the descriptor. Both lengths are kept because an empty file
  // has a map of 1 byte to unmap but 0 bytes of text.
  return MmapStr(file.release(), map, map_length, static_cast<std::size_t>(size));
}

// The source is left with descriptor -1, at which its destructor returns early, so the lock, map
// and descriptor are released once.
MmapStr::MmapStr(MmapStr&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      map_(std::exchange(other.map_, nullptr)),
      map_length_(std::exchange(other.map_length_, 0)),
      size_(std::exchange(other.size_, 0)) {}

MmapStr::~MmapStr() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::munmap(map_, map_length_);
  ::close(fd_);
}

std::optional<std::size_t> find_long_line(std::string_view text, std::size_t limit) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
    std::size_t length = end - start;
    // For "ab\r\n" the length drops from 3 to 2. Without the test for 0, a blank line would look
    // at the byte before its own start.
    if (feed != std::string_view::npos && length > 0 && text[end - 1] == '\r') --length;
    if (length > limit) return length;
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  return std::nullopt;
}

Result<SourceText> read_source_file(processing::RegularFile file, const std::filesystem::path& path,
                                    std::uint64_t mmap_threshold) {
  // Kept in a variable because the line check below needs it after `file` may have been moved
  // away.
  const std::uint64_t size = file.size();
  if (size > kMaxSourceBytes) return std::unexpected(too_large(path));

  std::string text;
  if (size > mmap_threshold) {
    const MmapStr mapped = LS_TRY(MmapStr::map(std::move(file), path));
    text.assign(mapped.text());
  } else {
    LS_TRY(file.read_into(text, kMaxSourceBytes));
  }
  // The size may have changed since it was taken.
  if (text.size() > kMaxSourceBytes) return std::unexpected(too_large(path));
  // Text that is not UTF-8 is read as Latin-1, where every byte is a character, as older sources
  // and test fixtures are written.
  SourceText source;
  if (!utils::is_valid_utf8(text)) {
    // Must run before the next line replaces the bytes it measures and hashes.
    source.decoded_from = SourceText::Bytes{text.size(), utils::hash_bytes(text)};
    text = utils::latin1_to_utf8(text);
  }

  if (size > kMaxLineBytes)
    if (const auto length = find_long_line(text, kMaxLineBytes))
      return std::unexpected(Error::generic(fmt::format(
          "File {} contains a {}-byte line exceeding the {}-byte parse limit (likely minified/generated); skipping",
          path.string(), *length, kMaxLineBytes)));
  source.text = std::move(text);
  return source;
}

}  // namespace larkspindle::parser
