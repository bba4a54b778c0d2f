// Adding, listing, reading and deleting notes and their links on a real database file, with the
// rows checked through the sqlite3 tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "core/context_graph/notes_fixture.hpp"

namespace larkspindle::context_graph::testing {
namespace {

using ::testing::HasSubstr;

using StorageTest = NotesTest;

TEST_F(StorageTest, AddsANoteWithItsLinksInOrder) {
  // new_note supplies the defaults that the row check below expects: author "agent", priority 5
  // and status "active".
  auto note = ContextNote::new_note(NoteType::practice, "T", "C");
  note.tags = {"x", "y"};
  note.metadata = {{"k", "v"}};
  note.effective_from = NoteTime{};  // never written
  // A full link, one with only a type and one without an id, to show what is stored for the fields
  // left out.
  const std::vector<EntityLinkSpec> entities = {
      {.entity_type = "function", .entity_id = "e1", .entity_name = "f", .file_path = "a.rs", .link_type = "calls"},
      {.entity_type = "class"},
      {.entity_type = "function", .entity_name = "g"},
  };
  const std::vector<ConceptLinkSpec> concepts = {{.concept_type = "topic", .concept_name = "auth"}};
  const auto added = ok(manager_.add_note(note, entities, concepts));
  EXPECT_EQ(added.note_id, 1);
  // Link ids come back in the order of the input. Their rising values show that the links were
  // also inserted in that order.
  ASSERT_EQ(added.entity_link_ids.size(), 3u);
  EXPECT_LT(added.entity_link_ids[0], added.entity_link_ids[1]);
  EXPECT_LT(added.entity_link_ids[1], added.entity_link_ids[2]);
  ASSERT_EQ(added.concept_link_ids.size(), 1u);

  // Quote mode tells the empty text '' from NULL: the missing summary is stored as '', while both
  // effective times are NULL. typeof confirms that the priority is stored as a number and not as
  // text.
  EXPECT_EQ(sql(".mode quote\nSELECT note_type, title, content, summary, author, priority, typeof(priority), status, "
                "tags, structured_data, metadata, effective_from, effective_until FROM context_notes;"),
            "'practice','T','C','','agent',5,'integer','active','[\"x\",\"y\"]','{}','{\"k\":\"v\"}',NULL,NULL\n");
  // Times are stored to the second with no zone. regex_match must cover the whole output, so the
  // pattern includes the line break the tool prints.
  EXPECT_TRUE(std::regex_match(sql("SELECT created_at || '|' || updated_at FROM context_notes;"),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\|\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\n)")));
  // Fields that were not set are stored as empty text, and the link type defaults to "references".
  EXPECT_EQ(sql(".mode quote\nSELECT id, context_note_id, entity_type, entity_id, entity_name, file_path, link_type "
                "FROM context_entity_links ORDER BY id;"),
            fmt::format("{},1,'function','e1','f','a.rs','calls'\n{},1,'class','','','','references'\n"
                        "{},1,'function','','g','','references'\n",
                        added.entity_link_ids[0], added.entity_link_ids[1], added.entity_link_ids[2]));
  EXPECT_EQ(sql(".mode quote\nSELECT id, context_note_id, concept_type, concept_name, concept_path, link_type "
                "FROM context_concept_links;"),
            fmt::format("{},1,'topic','auth','','references'\n", added.concept_link_ids[0]));

  const auto back = ok(manager_.operations().get_note(1));
  EXPECT_FALSE(back.summary);  // stored as the empty text, read as absent
  EXPECT_EQ(back.tags, note.tags);
  EXPECT_EQ(back.metadata, note.metadata);
  EXPECT_FALSE(back.effective_from);
  ASSERT_TRUE(back.created_at);
  // The stored text names no zone and is read as UTC, offset 0.
  EXPECT_EQ(back.created_at->offset_seconds, 0);
}

TEST_F(StorageTest, AddWithoutLinksReturnsEmptyLists) {
  const auto added = ok(manager_.add_note(ContextNote::new_note(NoteType::general, "T", "C"), {}, {}));
  EXPECT_EQ(added.note_id, 1);
  EXPECT_TRUE(added.entity_link_ids.empty());
  EXPECT_TRUE(added.concept_link_ids.empty());
}

TEST_F(StorageTest, AFailedLinkLeavesNothingAndNoOpenTransaction) {
  // The trigger refuses only the second link. By then the note and the first link have been
  // inserted, so the rollback has real work to undo.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON context_entity_links WHEN new.entity_id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'link refused'); END;");
  const std::vector<EntityLinkSpec> links = {{.entity_type = "function", .entity_id = "good"},
                                             {.entity_type = "function", .entity_id = "bad"}};
  // More attempts than the pool has connections: a transaction left open would show up in one.
  for (int i = 0; i < 40; ++i) {
    const auto added = manager_.add_note(ContextNote::new_note(NoteType::general, "T", "C"), links, {});
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().kind(), Error::Kind::Database);
    // The trigger's own message must reach the caller inside the Database error.
    EXPECT_THAT(added.error().message(), HasSubstr("link refused"));
  }
  // Counts notes, entity links and full-text entries in one line, so a leftover in any of the
  // three shows.
  EXPECT_EQ(sql("SELECT (SELECT COUNT(*) FROM context_notes) || ' ' || (SELECT COUNT(*) FROM context_entity_links)"
                " || ' ' || (SELECT COUNT(*) FROM context_notes_fts);"),
            "0 0 0\n");
  EXPECT_EQ(add("after", "C"), 1);  // the rollbacks took the id sequence back too
  EXPECT_EQ(sql("SELECT COUNT(*) FROM context_notes;"), "1\n");
}

TEST_F(StorageTest, ListsByPriorityThenNewestAndPages) {
  const auto first = add("first", "C", 5);
  const auto high = add("high", "C", 9);
  const auto newer = add("newer", "C", 5);
  // Gives each note its own second: id 1 becomes 10:00:01 and id 3 becomes 10:00:03. Notes added
  // in quick succession could otherwise share a creation time. The pattern works for ids of one
  // digit only.
  sql(fmt::format("UPDATE context_notes SET created_at = '2024-05-01 10:00:0' || id;"));
  // Hides the fixture's helper of the same name, because list_notes returns plain notes and not
  // search hits.
  const auto ids = [](const std::vector<ContextNote>& notes) {
    std::vector<std::int64_t> out;
    for (const auto& n : notes) out.push_back(n.id.value_or(0));
    return out;
  };
  // The arguments are limit and offset. The full order is high (9), newer (5, second 03), first
  // (5, second 01), so the second page holds only the first note. An offset past the end gives an
  // empty list and not an error.
  EXPECT_EQ(ids(ok(manager_.operations().list_notes(2, 0))), (std::vector<std::int64_t>{high, newer}));
  EXPECT_EQ(ids(ok(manager_.operations().list_notes(2, 2))), (std::vector<std::int64_t>{first}));
  EXPECT_TRUE(ok(manager_.operations().list_notes(2, 5)).empty());
  EXPECT_TRUE(ok(manager_.operations().list_notes(0, 0)).empty());
  // Archived and superseded notes are listed too.
  sql("UPDATE context_notes SET status = 'superseded' WHERE id = 1;");
  EXPECT_EQ(ok(manager_.operations().list_notes(10, 0)).size(), 3u);
  // One unreadable row fails the whole list.
  sql("UPDATE context_notes SET created_at = 'yesterday' WHERE id = 1;");
  EXPECT_FALSE(manager_.operations().list_notes(10, 0));
}

TEST_F(StorageTest, MissingNotesAreTheNoRowsError) {
  const auto id = add("T", "C");
  ok(manager_.operations().delete_note(id));
  // One id that was not given out and one whose note was deleted must fail alike. The explicit
  // std::int64_t keeps both list elements the same type, which the braces require.
  for (const std::int64_t missing : {std::int64_t{0}, id}) {
    const auto note = manager_.operations().get_note(missing);
    ASSERT_FALSE(note);
    EXPECT_EQ(note.error().message(), "Database error: Query returned no rows");
  }
}

TEST_F(StorageTest, DeletingRemovesLinksAndFullTextEntry) {
  const auto id = add("T", "C", 5, NoteType::general, {{.entity_type = "function"}, {.entity_type = "class"}},
                      {{.concept_type = "c", .concept_name = "n"}});
  const auto keep = add("K", "C", 5, NoteType::general, {{.entity_type = "function"}});
  // The count covers both kinds of link: two entity links and one concept link. Repeating the call
  // is allowed and returns 0.
  EXPECT_EQ(ok(manager_.linker().delete_all_links(id)), 3u);
  EXPECT_EQ(ok(manager_.linker().delete_all_links(id)), 0u);
  EXPECT_EQ(ok(manager_.operations().get_note(id)).title, "T");  // the note stays

  const auto again = add("T2", "C", 5, NoteType::general, {{.entity_type = "function"}});
  // delete_note counts notes, not links, so the result is 1 although a link goes with it. Deleting
  // a missing note returns 0, whereas reading one is an error.
  EXPECT_EQ(ok(manager_.operations().delete_note(again)), 1u);
  EXPECT_EQ(ok(manager_.operations().delete_note(again)), 0u);
  // Only the link of the kept note remains: the first note's links went through the linker, and
  // the second's went with its note.
  EXPECT_EQ(sql("SELECT group_concat(context_note_id) FROM context_entity_links;"), fmt::format("{}\n", keep));
  // The deleted title "T2" is searched for as well, so an entry left behind in the full-text table
  // would add its rowid here.
  EXPECT_EQ(sql("SELECT group_concat(rowid) FROM context_notes_fts WHERE context_notes_fts MATCH 'T2 OR K';"),
            fmt::format("{}\n", keep));
  auto conn = ok(database_.pool().get());
  db::testing::expect_consistent(*conn);
}

// A sqlite3 process that holds the write lock for `seconds`, announcing it through a marker file.
class LockHolder {
 public:
  // Returns only once the lock is held. The tool touches the marker after BEGIN IMMEDIATE and the
  // insert, and the constructor polls for that file every 10 ms. The lambda copies its arguments,
  // because the thread outlives the constructor call.
  LockHolder(const std::filesystem::path& db, const std::filesystem::path& marker, int seconds)
      : thread_([=] {
          // Feeds the script to the tool. The lock lasts as long as the sleep, since COMMIT runs
          // only after the shell command returns.
          larkspindle::testing::run_process(
              {"sqlite3", db.string()},
              fmt::format("BEGIN IMMEDIATE;\nINSERT INTO context_notes (note_type, title, content) VALUES "
                          "('general', 'held', 'C');\n.shell touch {} && sleep {}\nCOMMIT;\n",
                          marker.string(), seconds));
        }) {
    while (!std::filesystem::exists(marker)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Waits for the tool to commit and exit, so after the enclosing block the lock is free and the
  // row "held" is stored. Destroying a thread that was not joined would end the program.
  ~LockHolder() { thread_.join(); }

 private:
  std::thread thread_;
};

TEST_F(StorageTest, AddWaitsForAnotherWriterWithinTheBusyTimeOut) {
  const auto started = std::chrono::steady_clock::now();
  {
    // The holder lives in its own block, so its transaction has ended before the checks that
    // follow the block.
    const LockHolder holder(path(), dir_.path() / "locked", 1);
    const auto added = manager_.add_note(ContextNote::new_note(NoteType::general, "mine", "C"), {}, {});
    ASSERT_TRUE(added) << added.error().message();
  }
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
  // "held" has the lower id because its insert came first; "mine" could be written only after that
  // transaction ended.
  EXPECT_EQ(sql("SELECT group_concat(title, ',') FROM (SELECT title FROM context_notes ORDER BY id);"), "held,mine\n");
}

TEST_F(StorageTest, AddFailsWholeWhenTheLockOutlastsTheBusyTimeOut) {
  {
    // Past every attempt of the write rule: five busy waits of 5 s and their pauses.
    const LockHolder holder(path(), dir_.path() / "locked", 28);
    // An entity link is passed too, so the checks below can show that neither the note nor its
    // link was kept.
    const auto added =
        manager_.add_note(ContextNote::new_note(NoteType::general, "mine", "C"), {{.entity_type = "function"}}, {});
    ASSERT_FALSE(added);
    EXPECT_THAT(added.error().message(), HasSubstr("database is locked"));
  }
  EXPECT_EQ(sql("SELECT group_concat(title) FROM context_notes;"), "held\n");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM context_entity_links;"), "0\n");
  // "held" took id 1 and the failed add used none, so the next note gets 2. This also shows that
  // writing works again once the lock is gone.
  EXPECT_EQ(add("later", "C"), 2);
}

}  // namespace
}  // namespace larkspindle::context_graph::testing
