#include "mcp/core_module/file_access.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "core/utils/utf8.hpp"
#include "core/utils/validation.hpp"
#include "mcp/core_module/scan_run.hpp"

namespace larkspindle::mcp {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCompareChunk = 256 * 1024;

// An open file descriptor, closed on scope exit.
class OpenFile {
 public:
  static Result<OpenFile> open(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(Error(IoError::last()));
    return OpenFile(fd);
  }
  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  OpenFile& operator=(OpenFile&&) = delete;
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Up to `size` bytes; fewer only at the end of the file.
  Result<std::size_t> read_full(char* buffer, std::size_t size) const {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::read(fd_, buffer + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(Error(IoError::last()));
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  // The byte length of a regular file; none for anything else (pipes, devices) and for the files
  // that report 0 whatever they hold (/proc).
  std::optional<std::uint64_t> known_size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
  }

 private:
  explicit OpenFile(int fd) : fd_(fd) {}
  int fd_;
};

// The UTF-8 decoder's complaint about the first invalid bytes, if any.
std::optional<std::string> utf8_problem(std::string_view bytes) {
  std::optional<std::string> problem;
  utils::scan_utf8(
      bytes, [](std::size_t, std::size_t) {},
      [&](std::size_t offset, std::size_t length) {
        if (problem) return;
        problem = offset + length == bytes.size()
                      ? fmt::format("incomplete utf-8 byte sequence from index {}", offset)
                      : fmt::format("invalid utf-8 sequence of {} bytes from index {}", length, offset);
      });
  return problem;
}

}  // namespace

std::expected<fs::path, ToolError> resolve_readable_path(std::string_view path) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) cwd = ".";
  const utils::PathValidationOptions options{
      .max_length = kMaxPathChars, .must_exist = false, .must_be_file = false, .must_be_dir = false};
  auto in_workspace = utils::validate_file_path(fs::path(path), cwd, options);
  if (in_workspace) return std::move(*in_workspace);
  // A path that leads out, by a link or by "..", is refused as the tools that index refuse, naming
  // the workspace and the path as given.
  const auto parent_step = [](const fs::path& part) { return part == ".."; };
  if (in_workspace.error().kind() == Error::Kind::PathTraversal || std::ranges::any_of(fs::path(path), parent_step)) {
    if (auto inside = inside_workspace(std::string(path)); !inside) return std::unexpected(std::move(inside.error()));
  }
  return std::unexpected(ToolError::from(std::move(in_workspace.error())));
}

Result<std::string> read_limited(const fs::path& path, std::size_t limit) {
  const OpenFile file = LS_TRY(OpenFile::open(path));
  std::string bytes(limit, '\0');
  bytes.resize(LS_TRY(file.read_full(bytes.data(), limit)));
  if (auto problem = utf8_problem(bytes)) {
    return std::unexpected(Error(IoError{std::make_error_code(std::errc::illegal_byte_sequence), std::move(*problem)}));
  }
  return bytes;
}

Result<bool> file_holds_exactly(const fs::path& path, std::string_view text) {
  const OpenFile file = LS_TRY(OpenFile::open(path));
  if (const auto size = file.known_size(); size && *size != text.size()) return false;
  std::vector<char> chunk(kCompareChunk);
  std::size_t compared = 0;
  while (true) {
    const std::size_t n = LS_TRY(file.read_full(chunk.data(), chunk.size()));
    if (n == 0) return compared == text.size();
    if (n > text.size() - compared) return false;
    if (std::memcmp(chunk.data(), text.data() + compared, n) != 0) return false;
    compared += n;
  }
}

}  // namespace larkspindle::mcp
