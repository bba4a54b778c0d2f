// A full disk, as SQLite sees it: the default VFS wrapped so that the files under one folder have a
// fixed room to grow into. A write that would grow them past it fails with SQLITE_FULL, as write(2)
// with ENOSPC does, and a shared-memory index that would grow past it with SQLITE_IOERR_SHMSIZE.
// Room comes back when SQLite truncates or deletes a file there. SQLite empties the shared-memory
// file of a database no connection has open without going through the VFS: that room is not seen
// to come back, as on a file system that reuses freed blocks only later, so the index takes room
// again to be rebuilt. Files elsewhere (temporary files) are passed through untouched.
//
// One at a time; connections opened while it lives use it (it is the default VFS).
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

namespace larkspindle::db::testing {

class FullDisk {
 public:
  FullDisk(const std::filesystem::path& folder, std::int64_t room) {
    // As SQLite names the files: their full paths, links resolved.
    state().folder = std::filesystem::canonical(folder).string() + "/";
    state().room = room;
    sqlite3_initialize();
    auto& s = state();
    s.base = sqlite3_vfs_find(nullptr);
    s.vfs = *s.base;
    s.vfs.zName = "full-disk";
    s.vfs.pNext = nullptr;
    s.vfs.szOsFile = static_cast<int>(sizeof(File)) + s.base->szOsFile;
    s.vfs.xOpen = &open;
    s.vfs.xDelete = &remove;
    // The rest as the wrapped VFS does it, on itself: the unix VFS reads its own application data.
    s.vfs.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* out) {
      return state().base->xAccess(state().base, name, flags, out);
    };
    s.vfs.xFullPathname = [](sqlite3_vfs*, const char* name, int size, char* out) {
      return state().base->xFullPathname(state().base, name, size, out);
    };
    s.vfs.xRandomness = [](sqlite3_vfs*, int size, char* out) {
      return state().base->xRandomness(state().base, size, out);
    };
    s.vfs.xSleep = [](sqlite3_vfs*, int micros) { return state().base->xSleep(state().base, micros); };
    s.vfs.xCurrentTime = [](sqlite3_vfs*, double* out) { return state().base->xCurrentTime(state().base, out); };
    s.vfs.xGetLastError = [](sqlite3_vfs*, int size, char* out) {
      return state().base->xGetLastError(state().base, size, out);
    };
    s.vfs.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* out) {
      return state().base->xCurrentTimeInt64(state().base, out);
    };
    sqlite3_vfs_register(&s.vfs, 1);
  }
  ~FullDisk() {
    state().room = kUnlimited;  // connections still open keep the wrapper, now without a limit
    sqlite3_vfs_unregister(&state().vfs);
    sqlite3_vfs_register(state().base, 1);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  static std::int64_t room() { return state().room; }
  // Leaves `room` bytes to grow into from now on, whatever was taken before: a disk that fills up
  // at a chosen moment.
  static void set_room(std::int64_t room) { state().room = room; }

  // What the files SQLite keeps for the database `path` take: the file, its WAL and shared memory.
  static std::int64_t usage(const std::filesystem::path& path) {
    std::int64_t total = 0;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) total += size_of(path.string() + suffix);
    return total;
  }

 private:
  static constexpr std::int64_t kUnlimited = INT64_MAX;

  struct File {
    sqlite3_file base;
    sqlite3_io_methods methods;
    sqlite3_file* real;
    bool counted;
    std::string shm;  // the shared-memory file of a main database file

    static File& of(sqlite3_file* file) { return *reinterpret_cast<File*>(file); }
    const sqlite3_io_methods& io() const { return *real->pMethods; }
  };

  struct State {
    std::string folder;
    std::atomic<std::int64_t> room{kUnlimited};
    sqlite3_vfs* base = nullptr;
    sqlite3_vfs vfs{};
  };
  static State& state() {
    static State s;
    return s;
  }

  static std::int64_t size_of(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
  }
  static bool counted(const char* name) { return name != nullptr && std::string_view(name).starts_with(state().folder); }
  // Takes `bytes` of room; false, taking none, when less is left.
  static bool take(std::int64_t bytes) {
    if (bytes <= 0) return true;
    std::int64_t left = state().room.load();
    do {
      if (left == kUnlimited) return true;
      if (left < bytes) return false;
    } while (!state().room.compare_exchange_weak(left, left - bytes));
    return true;
  }
  static void give(std::int64_t bytes) {
    if (bytes <= 0) return;
    std::int64_t left = state().room.load();
    while (left != kUnlimited && !state().room.compare_exchange_weak(left, left + bytes)) {
    }
  }
  static std::int64_t file_size(File& f) {
    sqlite3_int64 size = 0;
    return f.io().xFileSize(f.real, &size) == SQLITE_OK ? size : 0;
  }

  static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    auto* f = new (file) File{};
    f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(File));
    f->counted = counted(name);
    if (f->counted && (flags & SQLITE_OPEN_MAIN_DB)) f->shm = std::string(name) + "-shm";
    const int rc = state().base->xOpen(state().base, name, f->real, flags, out_flags);
    if (f->real->pMethods == nullptr) {
      f->~File();
      return rc;
    }
    f->methods = *f->real->pMethods;
    f->methods.xClose = [](sqlite3_file* p) {
      File& self = File::of(p);
      const int closed = self.io().xClose(self.real);
      self.~File();
      return closed;
    };
    f->methods.xRead = [](sqlite3_file* p, void* buffer, int amount, sqlite3_int64 offset) {
      File& self = File::of(p);
      return self.io().xRead(self.real, buffer, amount, offset);
    };
    f->methods.xWrite = [](sqlite3_file* p, const void* buffer, int amount, sqlite3_int64 offset) {
      File& self = File::of(p);
      if (self.counted && !take(offset + amount - file_size(self))) return SQLITE_FULL;
      return self.io().xWrite(self.real, buffer, amount, offset);
    };
    f->methods.xTruncate = [](sqlite3_file* p, sqlite3_int64 size) {
      File& self = File::of(p);
      const std::int64_t before = file_size(self);
      const int rc = self.io().xTruncate(self.real, size);
      if (rc == SQLITE_OK && self.counted) give(before - file_size(self));
      return rc;
    };
    f->methods.xSync = [](sqlite3_file* p, int flags) {
      File& self = File::of(p);
      return self.io().xSync(self.real, flags);
    };
    f->methods.xFileSize = [](sqlite3_file* p, sqlite3_int64* size) {
      File& self = File::of(p);
      return self.io().xFileSize(self.real, size);
    };
    f->methods.xLock = [](sqlite3_file* p, int level) {
      File& self = File::of(p);
      return self.io().xLock(self.real, level);
    };
    f->methods.xUnlock = [](sqlite3_file* p, int level) {
      File& self = File::of(p);
      return self.io().xUnlock(self.real, level);
    };
    f->methods.xCheckReservedLock = [](sqlite3_file* p, int* out) {
      File& self = File::of(p);
      return self.io().xCheckReservedLock(self.real, out);
    };
    f->methods.xFileControl = [](sqlite3_file* p, int op, void* arg) {
      File& self = File::of(p);
      return self.io().xFileControl(self.real, op, arg);
    };
    f->methods.xSectorSize = [](sqlite3_file* p) {
      File& self = File::of(p);
      return self.io().xSectorSize(self.real);
    };
    f->methods.xDeviceCharacteristics = [](sqlite3_file* p) {
      File& self = File::of(p);
      return self.io().xDeviceCharacteristics(self.real);
    };
    if (f->methods.iVersion >= 2) {
      f->methods.xShmMap = [](sqlite3_file* p, int region, int region_size, int extend, void volatile** out) {
        File& self = File::of(p);
        if (extend && !self.shm.empty()) {
          const std::int64_t needed = static_cast<std::int64_t>(region + 1) * region_size;
          if (!take(needed - size_of(self.shm))) return SQLITE_IOERR_SHMSIZE;
        }
        return self.io().xShmMap(self.real, region, region_size, extend, out);
      };
      f->methods.xShmLock = [](sqlite3_file* p, int offset, int n, int flags) {
        File& self = File::of(p);
        return self.io().xShmLock(self.real, offset, n, flags);
      };
      f->methods.xShmBarrier = [](sqlite3_file* p) {
        File& self = File::of(p);
        self.io().xShmBarrier(self.real);
      };
      f->methods.xShmUnmap = [](sqlite3_file* p, int remove) {
        File& self = File::of(p);
        const std::int64_t before = self.shm.empty() ? 0 : size_of(self.shm);
        const int rc = self.io().xShmUnmap(self.real, remove);
        if (rc == SQLITE_OK && !self.shm.empty()) give(before - size_of(self.shm));
        return rc;
      };
    }
    if (f->methods.iVersion >= 3) {
      f->methods.xFetch = [](sqlite3_file* p, sqlite3_int64 offset, int amount, void** out) {
        File& self = File::of(p);
        return self.io().xFetch(self.real, offset, amount, out);
      };
      f->methods.xUnfetch = [](sqlite3_file* p, sqlite3_int64 offset, void* page) {
        File& self = File::of(p);
        return self.io().xUnfetch(self.real, offset, page);
      };
    }
    f->base.pMethods = &f->methods;
    return rc;
  }

  static int remove(sqlite3_vfs*, const char* name, int sync_dir) {
    const std::int64_t before = counted(name) ? size_of(name) : 0;
    const int rc = state().base->xDelete(state().base, name, sync_dir);
    if (rc == SQLITE_OK) give(before);
    return rc;
  }
};

}  // namespace larkspindle::db::testing
