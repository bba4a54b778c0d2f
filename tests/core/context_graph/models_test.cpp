// The note record: defaults, text forms, the row reader's fallbacks and its date-time forms (checked
// against Python's datetime.fromisoformat on the forms SQLite writes).
#include "core/context_graph/models.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <sstream>

#include "core/database/db_test_helpers.hpp"
#include "support/test_support.hpp"

namespace larkspindle::context_graph {
namespace {

using db::testing::ok;

TEST(ContextNoteTest, NewNoteHasTheDefaults) {
  const auto note = ContextNote::new_note(NoteType::general, "T", "C");
  EXPECT_FALSE(note.id);
  EXPECT_EQ(note.author, "agent");
  EXPECT_EQ(note.priority, 5);
  EXPECT_EQ(note.status, NoteStatus::active);
  // Each optional converts to bool here, so a single one that is set makes the whole expression
  // true and fails the check.
  EXPECT_FALSE(note.summary || note.created_at || note.updated_at || note.effective_from || note.effective_until);
  EXPECT_TRUE(note.tags.empty());
  EXPECT_EQ(note.structured_data.dump(), "{}");
  EXPECT_EQ(note.metadata.dump(), "{}");
}

TEST(ContextNoteTest, TextFormsRoundTripAndAreCaseSensitive) {
  // The loop relies on the enumerators running from 0 without gaps and on modification being the
  // last. A type added after it would go untested until this bound is moved.
  for (int i = 0; i <= static_cast<int>(NoteType::modification); ++i) {
    const auto type = static_cast<NoteType>(i);
    EXPECT_EQ(ok(note_type_from_str(as_str(type))), type);
  }
  // The round trip alone would pass with any consistent spelling, so one text is also pinned
  // literally.
  EXPECT_EQ(as_str(NoteType::file_description), "file_description");
  EXPECT_EQ(ok(note_status_from_str("superseded")), NoteStatus::superseded);
  const auto adr = note_type_from_str("ADR");
  ASSERT_FALSE(adr);
  EXPECT_EQ(adr.error().message(), "Analysis error: Invalid note type: ADR");
  // The two spaces before adr are intended: one belongs to the message, the other to the rejected
  // text, which is neither trimmed nor accepted.
  EXPECT_EQ(note_type_from_str(" adr").error().message(), "Analysis error: Invalid note type:  adr");
  EXPECT_EQ(note_status_from_str("Active").error().message(), "Analysis error: Invalid note status: Active");
  EXPECT_EQ(debug_name(SearchType::Hybrid), "Hybrid");
}

// One row of the fifteen columns, each replaceable by an SQL expression.
class RowTest : public ::testing::Test {
 protected:
  // An in-memory database lasts only as long as its connection. No table is created for it here,
  // because read() selects plain expressions.
  RowTest() { conn_ = ok(db::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)); }

  // Builds a one-row SELECT from the defaults below and reads it as a note. Override values are
  // SQL expressions, so a text needs its own quotes: "'adr'" is a text and "5" an integer. An
  // empty C++ string removes the column altogether, whereas "''" gives an empty SQL text.
  Result<ContextNote> read(std::map<std::string, std::string> overrides) {
    std::map<std::string, std::string> columns = {{"id", "7"},
                                                  {"note_type", "'adr'"},
                                                  {"title", "'T'"},
                                                  {"content", "'C'"},
                                                  {"summary", "NULL"},
                                                  {"author", "'me'"},
                                                  {"priority", "3"},
                                                  {"status", "'archived'"},
                                                  {"created_at", "'2024-05-01 10:20:30'"},
                                                  {"updated_at", "NULL"},
                                                  {"effective_from", "NULL"},
                                                  {"effective_until", "NULL"},
                                                  {"tags", "'[\"a\", \"b\"]'"},
                                                  {"structured_data", "'{\"k\": 1}'"},
                                                  {"metadata", "NULL"}};
    for (auto& [name, value] : overrides) {
      if (value.empty())
        columns.erase(name);
      else
        columns[name] = value;
    }
    // The extra column takes index 0, and the map yields the others sorted by name, so author
    // lands at index 1 and id at index 6. A reader that relied on fixed positions instead of names
    // would fail.
    std::string sql = "SELECT 0 AS extra";
    for (const auto& [name, value] : columns) sql += ", " + value + " AS " + name;
    auto stmt = LS_TRY(conn_->prepare(sql));
    EXPECT_TRUE(ok(stmt.step()));
    // The note is built while stmt still stands on the row, before stmt is destroyed on return.
    return ContextNote::from_row(stmt.row());
  }

  std::unique_ptr<db::Connection> conn_;
};

TEST_F(RowTest, ReadsEveryColumn) {
  const auto note = ok(read({}));
  EXPECT_EQ(note.id, 7);
  EXPECT_EQ(note.note_type, NoteType::adr);
  EXPECT_EQ(note.author, "me");
  EXPECT_EQ(note.priority, 3);
  EXPECT_EQ(note.status, NoteStatus::archived);
  EXPECT_EQ(note.tags, (std::vector<std::string>{"a", "b"}));
  // The column holds a space after the colon and the dump has none, so this compares the parsed
  // value and not the stored text.
  EXPECT_EQ(note.structured_data.dump(), R"({"k":1})");
  EXPECT_EQ(note.metadata.dump(), "{}");
  ASSERT_TRUE(note.created_at);
  // The stored text has no offset and is read as UTC. The display form writes a fraction even when
  // it is zero, and an offset down to the seconds.
  EXPECT_EQ(display_note_time(*note.created_at), "2024-05-01 10:20:30.0 +00:00:00");
  EXPECT_FALSE(note.updated_at);
}

TEST_F(RowTest, FallsBackOnUnknownTextsAndBrokenJson) {
  struct Case {
    std::map<std::string, std::string> overrides;
    // Whether the tags warning must be logged. It is compared in both directions, so the other
    // fallbacks must stay free of that message.
    bool warns;
    std::function<void(const ContextNote&)> check;
  };
  // Unknown types and statuses fall back to general and active. Tags are all or nothing: one
  // element that is not a string empties the list and warns. The two JSON columns keep whatever
  // parses, even an array or a bare number, and become {} without the tags warning when the text
  // is not JSON.
  const std::vector<Case> cases = {
      {{{"note_type", "'decision'"}}, false, [](const auto& n) { EXPECT_EQ(n.note_type, NoteType::general); }},
      {{{"status", "'deleted'"}}, false, [](const auto& n) { EXPECT_EQ(n.status, NoteStatus::active); }},
      {{{"tags", "NULL"}}, true, [](const auto& n) { EXPECT_TRUE(n.tags.empty()); }},
      {{{"tags", "' [\"x\"] '"}}, false, [](const auto& n) { EXPECT_EQ(n.tags, std::vector<std::string>{"x"}); }},
      {{{"tags", "'[\"x\", 1]'"}}, true, [](const auto& n) { EXPECT_TRUE(n.tags.empty()); }},
      {{{"tags", "'{'"}}, true, [](const auto& n) { EXPECT_TRUE(n.tags.empty()); }},
      {{{"structured_data", "'not json'"}}, false, [](const auto& n) { EXPECT_EQ(n.structured_data.dump(), "{}"); }},
      {{{"structured_data", "'[1,2]'"}}, false, [](const auto& n) { EXPECT_EQ(n.structured_data.dump(), "[1,2]"); }},
      {{{"metadata", "'3'"}}, false, [](const auto& n) { EXPECT_EQ(n.metadata.dump(), "3"); }},
      {{{"summary", "''"}}, false, [](const auto& n) { EXPECT_FALSE(n.summary); }},  // how no summary is stored
      {{{"id", "NULL"}}, false, [](const auto& n) { EXPECT_FALSE(n.id); }},
  };
  for (const auto& c : cases) {
    // Created before the read and anew for each case, so a warning from an earlier row cannot
    // satisfy a later one.
    const larkspindle::testing::LogCapture log;
    const auto note = read(c.overrides);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // note that was read.
    ASSERT_TRUE(note) << c.overrides.begin()->second << ": " << note.error().message();
    c.check(*note);
    EXPECT_EQ(log.contains("Failed to deserialize tags JSON"), c.warns) << c.overrides.begin()->second;
  }
}

TEST_F(RowTest, FailsOnTheFirstUnreadableColumn) {
  // Broken values in these columns are errors, unlike the fallbacks tested above. A text '5' is
  // not converted to a number, and 4294967296 is 2^32, too large for a 32-bit priority. A missing
  // column is reported differently from one that holds NULL.
  const std::vector<std::pair<std::map<std::string, std::string>, std::string>> cases = {
      {{{"priority", "NULL"}}, "Invalid column type Null at index"},
      {{{"priority", "4294967296"}}, "out of range"},
      {{{"priority", "'5'"}}, "Invalid column type Text"},
      {{{"author", "NULL"}}, "name: author"},
      {{{"note_type", "NULL"}}, "name: note_type"},
      {{{"title", ""}}, "Invalid column name: title"},
      {{{"metadata", ""}}, "Invalid column name: metadata"},
      {{{"created_at", "'01/05/2024'"}}, "malformed created_at"},
      {{{"effective_until", "5"}}, "name: effective_until"},
      // note_type is read before priority, so its failure is the one reported.
      {{{"priority", "NULL"}, {"note_type", "NULL"}}, "name: note_type"},
  };
  for (const auto& [overrides, expected] : cases) {
    const auto note = read(overrides);
    ASSERT_FALSE(note) << expected;
    EXPECT_EQ(note.error().kind(), Error::Kind::Database);
    // Only a part of the message is matched, which leaves the column's position in the query out
    // of the expectation.
    EXPECT_THAT(note.error().message(), ::testing::HasSubstr(expected));
  }
}

TEST_F(RowTest, ReadsColumnsUnderATablePrefix) {
  ok(conn_->execute_batch(
      "CREATE TABLE t(id INTEGER, note_type TEXT, title TEXT, content TEXT, summary TEXT, author TEXT, priority "
      "INTEGER, status TEXT, created_at TEXT, updated_at TEXT, effective_from TEXT, effective_until TEXT, tags TEXT, "
      "structured_data TEXT, metadata TEXT);"
      "INSERT INTO t VALUES (1, 'failure', 'T', 'C', NULL, 'agent', 5, 'active', NULL, NULL, NULL, NULL, '[]', "
      "'{}', '{}')"));
  // There are no AS clauses, so from_row must find its columns under the names SQLite itself gives
  // to n.id and the rest.
  auto stmt = ok(conn_->prepare(
      "SELECT n.id, n.note_type, n.title, n.content, n.summary, n.author, n.priority, n.status, n.created_at, "
      "n.updated_at, n.effective_from, n.effective_until, n.tags, n.structured_data, n.metadata FROM t n"));
  ASSERT_TRUE(ok(stmt.step()));
  // The stored type is failure and not general, since general is also the fallback and would hide
  // a type that was not recognized.
  EXPECT_EQ(ok(ContextNote::from_row(stmt.row())).note_type, NoteType::failure);
}

// "utc-iso offset-seconds" of each text as Python reads it, or "error".
std::vector<std::string> python_readings(const std::vector<std::string>& texts) {
  std::string input;
  // One text per line, so a text must not contain a line break, or the answers would no longer
  // line up with the questions.
  for (const auto& t : texts) input += t + "\n";
  // A time without an offset counts as UTC, and the offset is subtracted to get the UTC time. Only
  // ValueError becomes an "error" line; any other exception ends the script, which the status
  // check below then reports.
  const auto result = larkspindle::testing::run_process(
      {"/usr/bin/python3", "-c",
       "import sys, datetime as d\n"
       "for line in sys.stdin.read().splitlines():\n"
       "  try:\n"
       "    v = d.datetime.fromisoformat(line)\n"
       "    off = v.utcoffset() or d.timedelta(0)\n"
       "    u = (v.replace(tzinfo=None) - off)\n"
       "    print(u.isoformat(sep=' ', timespec='microseconds'), int(off.total_seconds()))\n"
       "  except ValueError:\n"
       "    print('error')\n"},
      input);
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::string> lines;
  std::istringstream stream(result.out);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Writes our parse result in exactly the format the Python script prints, so that the two can be
// compared as strings.
std::string our_reading(std::string_view text) {
  const auto time = parse_note_time(text);
  if (!time) return "error";
  const auto utc = time->instant;
  const auto secs = utc.seconds();
  // Rounds down and not towards zero, which matters before 1970: one second before the epoch
  // belongs to the previous day at 23:59:59, and the year 0001 is among the inputs.
  const auto day = std::chrono::floor<std::chrono::days>(secs);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss tod{secs - day};
  // Python prints six digits of the fraction, so nanoseconds are cut and not rounded: 123456789
  // becomes 123456.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:06} {}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), tod.hours().count(),
                     tod.minutes().count(), tod.seconds().count(), utc.nanosecond() / 1000, time->offset_seconds);
}

TEST(NoteTimeTest, AgreesWithPythonOnSqliteFormsAndExamples) {
  // What SQLite's date functions write for a few instants, straight from the sqlite3 tool.
  const auto sqlite_out = db::testing::sqlite3_cli(
      ":memory:",
      "SELECT datetime(t), strftime('%Y-%m-%dT%H:%M:%fZ', t), strftime('%Y-%m-%d %H:%M', t),"
      " strftime('%Y-%m-%dT%H:%M:%S', t), strftime('%Y-%m-%d %H:%M:%f', t), datetime(t, '+5 hours')"
      " FROM (SELECT '2024-02-29 23:59:59.250' AS t UNION ALL SELECT '1999-12-31 00:00:00' UNION ALL"
      " SELECT 'now' UNION ALL SELECT '0001-01-01 00:00:00.001');"
      "SELECT CURRENT_TIMESTAMP;");
  std::vector<std::string> texts;
  std::istringstream stream(sqlite_out);
  for (std::string line; std::getline(stream, line);) {
    // The sqlite3 tool separates columns with a bar, so each row yields several texts.
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '|');) texts.push_back(field);
  }
  // These examples carry no expected result. Whatever Python answers, a time or an error, is what
  // our parser must answer.
  for (const char* example :
       {"2024-05-01 10:20:30", "2024-05-01T10:20:30.5+02:00", "2024-05-01 10:20", "2024-05-01 10:20:30Z",
        "2024-05-01T10:20-05:30", "2024-05-01 10:20:30.123456789-00:00", "2024-12-31T23:59:59.999999+23:59",
        "01/05/2024", "2024-02-30 10:00:00", "2024-05-01 24:00:00", "2024-05-01 10:20:30+24:00", "2024-05-01 10:20:"})
    texts.emplace_back(example);
  // Six forms of four instants, CURRENT_TIMESTAMP and twelve examples make 37. The examples alone
  // fall short of 30, so lost sqlite3 output fails here instead of shrinking the test unnoticed.
  ASSERT_GE(texts.size(), 30u);
  const auto python = python_readings(texts);
  // Must hold before the loop, which indexes both lists with the same i.
  ASSERT_EQ(python.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(our_reading(texts[i]), python[i]) << texts[i];
}

TEST(NoteTimeTest, ReadsTheOlderLayoutAndRejectsStrayForms) {
  // This layout puts a colon before the milliseconds and a space before the offset.
  const auto old = parse_note_time("2024-05-01 10:20:30:123 +02:00");
  ASSERT_TRUE(old) << old.error();
  EXPECT_EQ(old->offset_seconds, 7200);
  // The display keeps the local time as written, 10:20:30, and not the UTC time 08:20:30.
  EXPECT_EQ(display_note_time(*old), "2024-05-01 10:20:30.123 +02:00:00");
  // A space before the offset is refused outside the older layout. Python accepts a date alone and
  // any single character between date and time, so such forms are checked here and not in the
  // comparison above.
  for (const char* bad : {"2024-05-01 10:20:30 +02:00", "2024-05-01x10:20:30", "2024-05-01 10:20:30.", "2024-05-01",
                          "2024-05-01 10:20:30+0200", "2024-05-01 10:20:30Zjunk", "2024-05-01 10:20:30 Z"})
    EXPECT_FALSE(parse_note_time(bad)) << bad;
  const auto west = parse_note_time("2024-05-01T00:20:30.5-02:30");
  ASSERT_TRUE(west);
  // The hour is shown without a leading zero, and the minus sign covers hours and minutes
  // together, an offset of -9000 seconds.
  EXPECT_EQ(display_note_time(*west), "2024-05-01 0:20:30.5 -02:30:00");
}

}  // namespace
}  // namespace larkspindle::context_graph
