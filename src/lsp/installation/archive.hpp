// Unpacking downloaded servers: ZIP archives, gzip-compressed tar archives and single gzip files,
// through libarchive, into a destination folder that no entry may leave.
//
// What keeps every entry inside the destination:
// - safe_join refuses any member path with a root or a ".." step (textual, no file-system access);
// - before anything is created for an entry, the longest existing part of its path is resolved with
//   symbolic links followed and must lie inside the resolved destination; the same holds for a tar
//   hard link's source;
// - a file, link or hard-link entry whose path is occupied by anything but a folder first removes
//   what is there, so a link planted by an earlier entry (or found in the destination) is replaced,
//   never written through, and no existing inode (a hard link to an outside file) is truncated.
// Entries are unpacked in order and the first failure ends the extraction. A failure, whatever it
// is, removes everything the extraction made (files, links, folders that were not there), and
// unpack_by_name removes the archive too: nothing is left behind.
//
// What bounds an archive's contents: the entries' bytes in all may not pass unpack_limit of the
// archive's size (checked against each entry's announced size before it is written, and against
// the bytes as they come): a small archive can describe a huge file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "lsp/installation/install_error.hpp"

namespace larkspindle::lsp::installation {

// The most one archive may unpack to: kMaxUnpackRatio times its own size, at least
// kMinUnpackAllowance (archives of many small files compress very well) and at most
// kMaxUnpackedBytes. Passing it is "Refusing to unpack {archive}: its contents exceed {limit}
// bytes, the most an archive of {size} bytes may unpack to".
inline constexpr std::uint64_t kMaxUnpackRatio = 100;
inline constexpr std::uint64_t kMinUnpackAllowance = 64ULL << 20;
inline constexpr std::uint64_t kMaxUnpackedBytes = 2ULL << 30;
std::uint64_t unpack_limit(std::uint64_t archive_bytes);

// The destination joined with each ordinary component of `member` ("." and empty ones skipped).
// "unsafe path in archive: {member}" for a member starting with "/" or holding a ".." component.
InstallResult<std::filesystem::path> safe_join(const std::filesystem::path& destination, std::string_view member);

// Every entry in central-directory order: names ending in "/" or "\" become folders, any other
// entry a file holding its bytes (a symbolic-link entry: the link's text), with the entry's low
// nine permission bits when the archive records any. Names are UTF-8 when the entry says so, code
// page 437 otherwise. Stored, Deflate, bzip2 and Zstandard entries are read; an encrypted entry, an
// unreadable one or a bad CRC fails. "Failed to open {archive}" (cause: the system's text), "Failed
// to read zip archive {archive}" (cause: the reader's text), "zip extraction panicked" for a fault
// inside the job.
InstallResult<void> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& destination);

// Every entry in archive order: folders, files (mode masked to 0o777, modification time from the
// header, 0 becoming 1), symbolic links with their stored text, hard links to an earlier member;
// any other kind (a device, a FIFO) becomes a plain file. A folder entry naming the destination
// itself (".") leaves it as it is, mode and time included. "archive path escapes destination:
// {entry}" when an entry or a hard link's source would land outside; "Failed to open {archive}";
// "tar.gz extraction panicked".
InstallResult<void> extract_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& destination);

// Decompresses a single gzip file, streaming, into destination / (its name less the last
// extension), then sets that file's mode to 0o755. "Invalid filename" when nothing would remain of
// the name.
InstallResult<void> extract_gz(const std::filesystem::path& archive, const std::filesystem::path& destination);

// A downloaded file laid out by its name: ".zip" and ".tar.gz" unpacked into `destination` (and,
// when `single_gzip`, any other ".gz" decompressed beside), the file then removed, whether the
// unpacking succeeded or not; any other name stays as downloaded.
InstallResult<void> unpack_by_name(const std::filesystem::path& file, const std::filesystem::path& destination,
                                   bool single_gzip);

}  // namespace larkspindle::lsp::installation
