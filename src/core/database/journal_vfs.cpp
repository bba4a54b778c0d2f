#include "core/database/journal_vfs.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <new>

namespace larkspindle::db {
namespace {

// The VFS below: a copy of the default VFS's record, its own `xOpen`, every other call handed to
// `base`, which the unix VFS needs as itself (it reads its own application data).
struct JournalVfs {
  sqlite3_vfs* base = nullptr;
  sqlite3_vfs vfs{};
};

JournalVfs& journal_vfs() {
  static JournalVfs state;
  return state;
}

// A journal file: the default VFS's file follows this record in the room SQLite gives.
struct JournalFile {
  sqlite3_file base;
  sqlite3_io_methods methods;
  sqlite3_file* real;

  static JournalFile& of(sqlite3_file* file) { return *reinterpret_cast<JournalFile*>(file); }
};

// Hands one call of the file's methods to the default VFS's file.
template <auto Method>
struct ToRealFile;
template <class R, class... A, R (*sqlite3_io_methods::*Method)(sqlite3_file*, A...)>
struct ToRealFile<Method> {
  static R call(sqlite3_file* file, A... args) {
    sqlite3_file* real = JournalFile::of(file).real;
    return (real->pMethods->*Method)(real, args...);
  }
};

// Hands one call of the VFS to the default VFS.
template <auto Method>
struct ToBase;
template <class R, class... A, R (*sqlite3_vfs::*Method)(sqlite3_vfs*, A...)>
struct ToBase<Method> {
  static R call(sqlite3_vfs*, A... args) {
    sqlite3_vfs* base = journal_vfs().base;
    return (base->*Method)(base, args...);
  }
};

// Points `table`'s `Method` at the forwarder `To<Method>` where the copied table has one.
template <auto Method, template <auto> class To, class Table>
void forward(Table& table) {
  if (table.*Method != nullptr) table.*Method = &To<Method>::call;
}

// Every call of the VFS but `xOpen` handed to the default VFS, version by version.
void forward_vfs_calls(sqlite3_vfs& v) {
  forward<&sqlite3_vfs::xDelete, ToBase>(v);
  forward<&sqlite3_vfs::xAccess, ToBase>(v);
  forward<&sqlite3_vfs::xFullPathname, ToBase>(v);
  forward<&sqlite3_vfs::xDlOpen, ToBase>(v);
  forward<&sqlite3_vfs::xDlError, ToBase>(v);
  forward<&sqlite3_vfs::xDlSym, ToBase>(v);
  forward<&sqlite3_vfs::xDlClose, ToBase>(v);
  forward<&sqlite3_vfs::xRandomness, ToBase>(v);
  forward<&sqlite3_vfs::xSleep, ToBase>(v);
  forward<&sqlite3_vfs::xCurrentTime, ToBase>(v);
  forward<&sqlite3_vfs::xGetLastError, ToBase>(v);
  if (v.iVersion >= 2) forward<&sqlite3_vfs::xCurrentTimeInt64, ToBase>(v);
  if (v.iVersion >= 3) {
    forward<&sqlite3_vfs::xSetSystemCall, ToBase>(v);
    forward<&sqlite3_vfs::xGetSystemCall, ToBase>(v);
    forward<&sqlite3_vfs::xNextSystemCall, ToBase>(v);
  }
}

int write_in_pieces(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  sqlite3_file* real = JournalFile::of(file).real;
  const auto* bytes = static_cast<const char*>(buffer);
  for (int done = 0; done < amount;) {
    const int piece = std::min(amount - done, static_cast<int>(kJournalWritePiece));
    if (const int rc = real->pMethods->xWrite(real, bytes + done, piece, offset + done); rc != SQLITE_OK) return rc;
    done += piece;
  }
  return SQLITE_OK;
}

int close_journal(sqlite3_file* file) {
  JournalFile& self = JournalFile::of(file);
  const int rc = self.real->pMethods->xClose(self.real);
  self.~JournalFile();
  return rc;
}

// The files SQLite fills from an in-memory journal that outgrew its threshold.
constexpr int kSpilledJournals = SQLITE_OPEN_SUBJOURNAL | SQLITE_OPEN_TEMP_JOURNAL;

int open_file(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  sqlite3_vfs* base = journal_vfs().base;
  // Any other file is the default VFS's own, in the room meant for the wrapper and it.
  if ((flags & kSpilledJournals) == 0) return base->xOpen(base, name, file, flags, out_flags);
  auto* self = new (file) JournalFile{};
  self->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(JournalFile));
  const int rc = base->xOpen(base, name, self->real, flags, out_flags);
  if (self->real->pMethods == nullptr) {
    self->~JournalFile();
    return rc;
  }
  auto& m = self->methods;
  m = *self->real->pMethods;
  m.xClose = &close_journal;
  m.xWrite = &write_in_pieces;
  // The rest as the real file has them, version by version (a method it lacks stays null).
  forward<&sqlite3_io_methods::xRead, ToRealFile>(m);
  forward<&sqlite3_io_methods::xTruncate, ToRealFile>(m);
  forward<&sqlite3_io_methods::xSync, ToRealFile>(m);
  forward<&sqlite3_io_methods::xFileSize, ToRealFile>(m);
  forward<&sqlite3_io_methods::xLock, ToRealFile>(m);
  forward<&sqlite3_io_methods::xUnlock, ToRealFile>(m);
  forward<&sqlite3_io_methods::xCheckReservedLock, ToRealFile>(m);
  forward<&sqlite3_io_methods::xFileControl, ToRealFile>(m);
  forward<&sqlite3_io_methods::xSectorSize, ToRealFile>(m);
  forward<&sqlite3_io_methods::xDeviceCharacteristics, ToRealFile>(m);
  if (m.iVersion >= 2) {
    forward<&sqlite3_io_methods::xShmMap, ToRealFile>(m);
    forward<&sqlite3_io_methods::xShmLock, ToRealFile>(m);
    forward<&sqlite3_io_methods::xShmBarrier, ToRealFile>(m);
    forward<&sqlite3_io_methods::xShmUnmap, ToRealFile>(m);
  }
  if (m.iVersion >= 3) {
    forward<&sqlite3_io_methods::xFetch, ToRealFile>(m);
    forward<&sqlite3_io_methods::xUnfetch, ToRealFile>(m);
  }
  self->base.pMethods = &m;
  return rc;
}

}  // namespace

void install_journal_vfs() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto& state = journal_vfs();
    state.base = sqlite3_vfs_find(nullptr);
    if (state.base == nullptr) return;
    auto& v = state.vfs;
    v = *state.base;
    v.zName = "larkspindle-journal";
    v.pNext = nullptr;
    v.pAppData = nullptr;
    v.szOsFile = static_cast<int>(sizeof(JournalFile)) + state.base->szOsFile;
    v.xOpen = &open_file;
    forward_vfs_calls(v);
    sqlite3_vfs_register(&v, 1);
  });
}

}  // namespace larkspindle::db
