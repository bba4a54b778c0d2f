// Which folder a "database or disk is full" names: the file systems with no room left, each once.
#include "core/database/full_folder.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace larkspindle::db {
namespace {

// The third member of FolderRoom identifies the file system and the fourth is the room left on it.
// Rows that share an identifier yield one note, for the first folder listed, so order matters when
// one file system holds both.
TEST(FullFolderTest, NamesEachFileSystemWithoutRoomOnce) {
  const std::uint64_t full = 4096;
  // The limit itself still counts as room: a folder with exactly kFullFolderRoom left stays out of
  // the note.
  const std::uint64_t roomy = kFullFolderRoom;
  const FolderRoom database{"/srv/index", "the database's folder", 1, full};
  const FolderRoom temporary{"/var/tmp", "where SQLite keeps its temporary files", 2, full};
  const struct {
    const char* what;
    std::vector<FolderRoom> rooms;
    // Each part begins with a space, so the note can be appended directly to an error message.
    std::string note;
  } cases[] = {
      {"the database's file system", {database, {temporary.folder, temporary.role, 2, roomy}},
       " (no space left in /srv/index, the database's folder)"},
      {"the temporary one", {{database.folder, database.role, 1, roomy}, temporary},
       " (no space left in /var/tmp, where SQLite keeps its temporary files)"},
      {"both", {database, temporary},
       " (no space left in /srv/index, the database's folder) (no space left in /var/tmp, where SQLite keeps its "
       "temporary files)"},
      {"one file system holding both", {database, {temporary.folder, temporary.role, 1, full}},
       " (no space left in /srv/index, the database's folder)"},
      {"neither: a page limit or a quota", {{database.folder, database.role, 1, roomy}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(full_folder_note(c.rooms), c.note) << c.what;
}

TEST(FullFolderTest, TheTemporaryFolderIsTheFirstWritableOfSqlitesOrder) {
  const testing::TempDir mine;
  {
    // SQLITE_TMPDIR is asked first, but a folder that does not exist is passed over and TMPDIR
    // decides.
    const testing::ScopedEnv sqlite_tmp("SQLITE_TMPDIR", (mine.path() / "missing").string());
    const testing::ScopedEnv tmp("TMPDIR", mine.path().string());
    EXPECT_EQ(sqlite_temporary_folder(), mine.path());
  }
  // With a writable folder here, TMPDIR no longer matters.
  const testing::ScopedEnv sqlite_tmp("SQLITE_TMPDIR", mine.path().string());
  EXPECT_EQ(sqlite_temporary_folder(), mine.path());
}

}  // namespace
}  // namespace larkspindle::db
