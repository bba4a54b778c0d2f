// libarchive is opened at its first use instead of at start-up: it brings ten libraries with it
// (compression codecs, XML, ICU, ACLs, a crypto library) that every command would map and relocate,
// while only installing a language server unpacks anything. The program is not linked with it:
// these definitions of the entry points it calls open the library once and forward to it. Without
// the library every call fails as libarchive reports a fatal error.
#include <archive.h>
#include <archive_entry.h>

#include "core/utils/library_on_demand.hpp"

namespace {

const larkspindle::utils::LibraryOnDemand library{"libarchive.so.13"};

}  // namespace

extern "C" {

// Each line gives the return type, name, parameters, arguments to pass on and the value returned
// without the library; void functions leave that last one empty. Status calls yield ARCHIVE_FATAL,
// which is negative and so cannot pass for a byte count from archive_read_data, where 0 would mean
// the end of the data. Constructors yield null, and entry getters null or 0. archive_error_string
// yields a fixed text, so a caller that reports it still has a message. Signatures must agree with
// archive.h, and a libarchive function newly called elsewhere needs its own line here to link.
LARKSPINDLE_FORWARD(struct archive*, archive_read_new, (void), (), nullptr)
LARKSPINDLE_FORWARD(int, archive_read_free, (struct archive * a), (a), ARCHIVE_FATAL)
LARKSPINDLE_FORWARD(int, archive_read_support_filter_gzip, (struct archive * a), (a), ARCHIVE_FATAL)
LARKSPINDLE_FORWARD(int, archive_read_support_format_gnutar, (struct archive * a), (a), ARCHIVE_FATAL)
LARKSPINDLE_FORWARD(int, archive_read_support_format_raw, (struct archive * a), (a), ARCHIVE_FATAL)
LARKSPINDLE_FORWARD(int, archive_read_support_format_tar, (struct archive * a), (a), ARCHIVE_FATAL)
LARKSPINDLE_FORWARD(int, archive_read_support_format_zip_seekable, (struct archive * a), (a), ARCHIVE_FATAL)
LARKSPINDLE_FORWARD(int, archive_read_set_format_option,
                    (struct archive * a, const char* module, const char* option, const char* value),
                    (a, module, option, value), ARCHIVE_FATAL)
LARKSPINDLE_FORWARD(int, archive_read_open_fd, (struct archive * a, int fd, size_t block_size),
                    (a, fd, block_size), ARCHIVE_FATAL)
LARKSPINDLE_FORWARD(int, archive_read_next_header, (struct archive * a, struct archive_entry** entry), (a, entry),
                    ARCHIVE_FATAL)
LARKSPINDLE_FORWARD(la_ssize_t, archive_read_data, (struct archive * a, void* buffer, size_t size),
                    (a, buffer, size), ARCHIVE_FATAL)
LARKSPINDLE_FORWARD(int, archive_read_data_block,
                    (struct archive * a, const void** buffer, size_t* size, la_int64_t* offset),
                    (a, buffer, size, offset), ARCHIVE_FATAL)
LARKSPINDLE_FORWARD(const char*, archive_error_string, (struct archive * a), (a),
                    "libarchive.so.13 could not be opened")

LARKSPINDLE_FORWARD(struct archive*, archive_write_disk_new, (void), (), nullptr)
LARKSPINDLE_FORWARD(int, archive_write_disk_set_options, (struct archive * a, int flags), (a, flags),
                    ARCHIVE_FATAL)
LARKSPINDLE_FORWARD(int, archive_write_header, (struct archive * a, struct archive_entry* entry), (a, entry),
                    ARCHIVE_FATAL)
LARKSPINDLE_FORWARD(la_ssize_t, archive_write_data_block,
                    (struct archive * a, const void* buffer, size_t size, la_int64_t offset),
                    (a, buffer, size, offset), ARCHIVE_FATAL)
LARKSPINDLE_FORWARD(int, archive_write_finish_entry, (struct archive * a), (a), ARCHIVE_FATAL)
LARKSPINDLE_FORWARD(int, archive_write_close, (struct archive * a), (a), ARCHIVE_FATAL)
LARKSPINDLE_FORWARD(int, archive_write_free, (struct archive * a), (a), ARCHIVE_FATAL)

LARKSPINDLE_FORWARD(const char*, archive_entry_pathname, (struct archive_entry * e), (e), nullptr)
LARKSPINDLE_FORWARD(const char*, archive_entry_hardlink, (struct archive_entry * e), (e), nullptr)
LARKSPINDLE_FORWARD(const char*, archive_entry_symlink, (struct archive_entry * e), (e), nullptr)
LARKSPINDLE_FORWARD(__LA_MODE_T, archive_entry_filetype, (struct archive_entry * e), (e), 0)
LARKSPINDLE_FORWARD(__LA_MODE_T, archive_entry_perm, (struct archive_entry * e), (e), 0)
LARKSPINDLE_FORWARD(la_int64_t, archive_entry_size, (struct archive_entry * e), (e), 0)
LARKSPINDLE_FORWARD(int, archive_entry_size_is_set, (struct archive_entry * e), (e), 0)
LARKSPINDLE_FORWARD(int, archive_entry_is_encrypted, (struct archive_entry * e), (e), 0)
LARKSPINDLE_FORWARD(time_t, archive_entry_mtime, (struct archive_entry * e), (e), 0)
LARKSPINDLE_FORWARD(void, archive_entry_set_pathname, (struct archive_entry * e, const char* path), (e, path), )
LARKSPINDLE_FORWARD(void, archive_entry_set_hardlink, (struct archive_entry * e, const char* path), (e, path), )
LARKSPINDLE_FORWARD(void, archive_entry_set_filetype, (struct archive_entry * e, unsigned int type), (e, type), )
LARKSPINDLE_FORWARD(void, archive_entry_set_perm, (struct archive_entry * e, __LA_MODE_T mode), (e, mode), )
LARKSPINDLE_FORWARD(void, archive_entry_set_mtime, (struct archive_entry * e, time_t secs, long nanos),
                    (e, secs, nanos), )
LARKSPINDLE_FORWARD(void, archive_entry_unset_mtime, (struct archive_entry * e), (e), )

}  // extern "C"
