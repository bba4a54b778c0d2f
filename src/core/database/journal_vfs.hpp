// Statement journals held in memory up to a large spill threshold, made safe to spill.
//
// SQLite keeps a statement journal (and a temporary database's rollback journal) in memory in
// chunks as large as the spill threshold. When the journal outgrows the threshold, SQLite writes
// those chunks to a temporary file, each in one write. The unix VFS takes at most 17 bits of a
// write's length (it was written for page-sized writes): a chunk above 128 KiB is cut short, the
// rest of it written as 0 bytes, and the statement fails with SQLITE_FULL on a disk with room to
// spare. Every later run making the same large statement then fails the same way.
//
// The VFS installed here is the default VFS with one difference: the writes to those journal
// files go down in pieces the unix VFS takes whole. Every other file is the default VFS's own, so
// the database, its WAL and what tests wrap around the default VFS are untouched.
#pragma once

#include <cstddef>

namespace larkspindle::db {

// Statement journals are held in memory up to this many bytes before they go to a temporary file:
// a changed file's rewrite (a delete with its cascades and full-text triggers) then writes no
// temporary file. Beyond this the journal goes to the file, through the VFS below.
inline constexpr int kStatementJournalSpillBytes = 16 << 20;

// The largest write the VFS below hands the unix VFS.
inline constexpr std::size_t kJournalWritePiece = 64 << 10;

// Makes the journal-splitting VFS the default, over the default VFS of the moment; once per
// process, before the first connection (later connections of a VFS registered after it, such as
// a test's, go through that one).
void install_journal_vfs();

}  // namespace larkspindle::db
