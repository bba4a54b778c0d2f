/*
 * Checks how entity records turn into database text and back. An Entity wraps a kind's record,
 * to_db_fields writes it as JSON text, and data_to_entity rebuilds it from a type tag and that
 * text. The larger tests push the text through a real SQLite file or a Python JSON oracle and then
 * demand an equal record and identical bytes. Smaller tests pin single rules: key order, escapes,
 * number forms, day-of-year dates and the values that must fail. The last two tests cover the
 * accessors shared by the kinds and the line counts, checksum and path handling of FileInfo.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <limits>

#include "core/model/entity.hpp"
#include "model_test_support.hpp"
#include "support/test_support.hpp"

namespace larkspindle::model {
namespace {

using larkspindle::testing::run_process;
using larkspindle::testing::TempDir;
using test::kind_specs;
using test::sample_object;

// A real SQLite file with one row per stored entity: type tag and data text.
class SqliteFile {
 public:
  // Failures are reported with EXPECT because gtest's fatal ASSERT macros need a function
  // returning void and cannot be used in a constructor.
  explicit SqliteFile(const std::filesystem::path& path) : path_(path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    exec("CREATE TABLE entities (id TEXT PRIMARY KEY, type TEXT NOT NULL, data TEXT NOT NULL)");
  }
  ~SqliteFile() { sqlite3_close(db_); }
  // The object owns the connection; a copy would close the same handle a second time.
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;

  // A failed ASSERT leaves only this function, so the calling test goes on with the failure
  // recorded.
  void exec(const char* sql) {
    ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
  }

  // An existing row with the same id is replaced, so callers must choose distinct ids to keep
  // every row.
  void insert(const std::string& id, std::string_view tag, const std::string& data) {
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO entities VALUES (?, ?, ?)", -1, &stmt, nullptr),
              SQLITE_OK);
    // Passing explicit byte lengths means the text needs no terminating NUL, which a string_view
    // such as tag does not promise. SQLITE_TRANSIENT makes SQLite take its own copy.
    sqlite3_bind_text(stmt, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, tag.data(), static_cast<int>(tag.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 3, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
  }

  // Returns the stored bytes of one row, or an empty string when no row has that id.
  std::string data_of(const std::string& id) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, "SELECT data FROM entities WHERE id = ?", -1, &stmt, nullptr), SQLITE_OK);
    sqlite3_bind_text(stmt, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    std::string data;
    if (sqlite3_step(stmt) == SQLITE_ROW)
      data.assign(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                  static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
    // The column text belongs to the statement, so it has to be copied into data before finalize
    // releases it.
    sqlite3_finalize(stmt);
    return data;
  }

 private:
  std::filesystem::path path_;
  sqlite3* db_ = nullptr;
};

// Collects top-level keys only; members of nested objects such as location are not included.
// Malformed text makes parse throw.
std::set<std::string> keys_of(const std::string& text) {
  std::set<std::string> keys;
  const auto object = nlohmann::json::parse(text);
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

// Every kind, once with every field set and once with only the required ones: read from a sample
// object, written, stored in SQLite, validated by the sqlite3 CLI and Python, read back equal.
TEST(EntityStorageTest, AllKindsRoundTripThroughSqliteAndMatchPythonsCanonicalText) {
  // Declared before db so that reverse destruction closes the database before dir is destroyed.
  TempDir dir;
  const auto db_path = dir.path() / "entities.db";
  SqliteFile db(db_path);
  // Holds what was written, so that the checks after the loop can compare it with the database's
  // and Python's answers.
  struct Stored {
    std::string row_id;
    std::string tag;
    Entity entity;
    EntityDbFields fields;
  };
  std::vector<Stored> stored;
  // Fatal on purpose: the loop uses one index for both kind_specs and entity_type_tags, so the two
  // must have the same length.
  ASSERT_EQ(kind_specs().size(), entity_kind_count);
  for (std::size_t k = 0; k < kind_specs().size(); ++k) {
    const auto& spec = kind_specs()[k];
    ASSERT_EQ(spec.tag, entity_type_tags[k]);
    for (const bool full : {true, false}) {
      const auto object = sample_object(spec, full);
      auto entity = data_to_entity(spec.tag, object.dump());
      ASSERT_TRUE(entity) << spec.tag << ": " << entity.error().message();
      // The entity's index equals the position of its tag, which ties the order of kind_specs, the
      // tag list and the entity's alternatives together.
      EXPECT_EQ(entity->index(), k);
      EXPECT_EQ(entity->type_name(), spec.tag);
      auto fields = entity->to_db_fields();
      ASSERT_TRUE(fields) << fields.error().message();

      // Every field present, nothing else: the common eight plus the kind's own.
      std::set<std::string> expected_keys = keys_of(test::common_members().dump());
      // The bare form omits optional keys on input, yet they must still appear in the output. A
      // function therefore has 8 common and 8 own keys, 16 in both forms.
      for (const auto& f : spec.fields) expected_keys.insert(std::string(f.key));
      EXPECT_EQ(keys_of(fields->data), expected_keys) << spec.tag;
      EXPECT_EQ(fields->id, test::sample_id);
      EXPECT_EQ(fields->name, entity->name());
      EXPECT_EQ(fields->body, entity->body());
      // This is the largest unsigned 32-bit value, taken from common_members; it would change if a
      // step narrowed it to a signed 32-bit integer.
      EXPECT_EQ(fields->end_column, 4294967295U);

      // Every sample carries the same entity id, so the row key is built from tag and form
      // instead. With the entity id as key, each insert would replace the one before.
      const std::string row_id = std::string(spec.tag) + (full ? ":full" : ":bare");
      db.insert(row_id, spec.tag, fields->data);
      // The moves empty entity and fields, so this must stay the last use of both in the loop.
      stored.push_back({row_id, std::string(spec.tag), std::move(*entity), std::move(*fields)});
    }
  }

  // A separate process reads the file while db is still open. That works because each insert
  // commits on its own, outside an explicit transaction. 26 kinds in two forms give 52 rows, and
  // json_valid adds 1 for each valid one.
  const auto cli = run_process({"sqlite3", db_path.string(), "SELECT count(*), sum(json_valid(data)) FROM entities"});
  ASSERT_EQ(cli.status, 0) << cli.err;
  EXPECT_EQ(cli.out, "52|52\n");

  std::vector<std::string> texts;
  for (const auto& s : stored) texts.push_back(s.fields.data);
  // Verdicts come back in input order, so verdicts[i] belongs to stored[i]; the size check below
  // guards that pairing.
  const auto verdicts = test::python_judge(texts);
  ASSERT_EQ(verdicts.size(), stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const auto& s = stored[i];
    EXPECT_TRUE(verdicts[i].accepted) << s.row_id;
    // Python parses the text and writes it again with sorted keys and no spaces, so equality means
    // our bytes were already in that form.
    EXPECT_EQ(verdicts[i].canonical, s.fields.data) << s.row_id;

    // Reads the text from SQLite, not from s.fields, so a change made by storage would show up as
    // an unequal entity.
    const auto back = data_to_entity(s.tag, db.data_of(s.row_id));
    ASSERT_TRUE(back) << s.row_id << ": " << back.error().message();
    EXPECT_EQ(*back, s.entity) << s.row_id;
    // Writing the entity that was read back must give the same bytes, so repeated saves do not
    // alter a row.
    EXPECT_EQ(back->to_db_fields()->data, s.fields.data) << s.row_id;
  }
}

// A record with awkward but valid values, which other tests copy and alter. Members not set here,
// such as docstring, are written as null.
Function sample_function() {
  Function f;
  f.id = *parse_uuid(test::sample_id);
  f.name = "go";
  f.file_path = "a/b.py";
  f.body = "x\ty \"q\" \x01 é/\x7f\n";
  // The order is start line, end line, start column, end column, as the expected text of the next
  // test shows.
  f.location = {1, 2, 3, 4};
  f.language = "python";
  // An empty text is not the same as an absent one: this is written as "" while the unset
  // parameters become null.
  f.return_type = "";
  // The second number is the day of the year: 65 in leap year 2024 is 5 March, since January and
  // February take 60 days.
  f.created_at = DateTime::from_fields({2024, 65, 14, 7, 9, 500000000});
  f.updated_at = DateTime::from_fields({1970, 1, 0, 0, 0, 0});
  return f;
}

TEST(EntityStorageTest, DataTextIsCompactSortedAndEscapedExactly) {
  const auto fields = Entity{sample_function()}.to_db_fields();
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->data,
            R"({"access_modifiers":null,"body":"x\ty \"q\" \u0001 é/)"
            "\x7f"
            R"(\n","created_at":[2024,65,14,7,9,500000000,0,0,0],"decorators":[],"docstring":null,)"
            R"("file_path":"a/b.py","id":"0f8fad5b-d9cb-469f-a165-70867728950e","language":"python",)"
            R"("location":{"end_column":4,"end_line":2,"start_column":3,"start_line":1},"modifiers":null,)"
            R"("name":"go","parameters":null,"parent_class":null,"parent_function":null,"return_type":"",)"
            R"("updated_at":[1970,1,0,0,0,0,0,0,0]})");
}

// Records beyond the samples: non-ASCII and control text, empty and absent members, numbers at
// their limits in free JSON. Each text must be the canonical sorted-key compact form, as Python
// writes it, and read back to an equal record.
TEST(EntityStorageTest, TrickyRecordsWriteTheCanonicalText) {
  using namespace std::string_literals;
  Function unicode = sample_function();
  // Includes a character beyond the 16-bit range and the line separator U+2028, both of which must
  // be written unescaped.
  unicode.name = "é𝄞\u2028名";
  // The s suffix keeps the leading NUL. Without it, the string would be built from a C string and
  // end up empty.
  unicode.body = "\0\x1f\x7f\\/\"\r\b\f"s;
  unicode.parameters = "";
  unicode.decorators = {"", "@a\n", "ü"};
  unicode.location = {0, 4294967295U, 4294967295U, 0};
  Function bare;
  Struct numbers;
  // The first value exceeds the signed 64-bit range and the second is its lower limit, so neither
  // survives a detour through double. Integers and doubles are mixed to check that each keeps its
  // own form.
  numbers.fields = nlohmann::json::array({std::numeric_limits<std::uint64_t>::max(),
                                          std::numeric_limits<std::int64_t>::min(), -0.0, 1e300, 0, -1, 0.5});
  // A list that is present but empty, as opposed to the absent lists in bare.
  numbers.methods = Texts{};
  numbers.docstring = "";
  Enum keyed;
  keyed.variants = nlohmann::json::object({{"ü", nullptr}, {"Z", true}, {"a\u0001", false}, {"", {}}});
  keyed.methods = Texts{"x", "\t"};
  keyed.implements = "";
  Class with_objects;
  with_objects.fields = nlohmann::json::object({{"nested", {{"b", {1, "two", nullptr}}, {"a", nlohmann::json::object()}}}});
  with_objects.decorators = {};
  Store store;
  // Free JSON members need not be objects; a plain string must round-trip as well.
  store.state = "text";
  store.modules = nlohmann::json::array();
  Documentation section;
  section.doc_type = "section";
  section.associated_entity = "\u00a0";
  // The last nanosecond of year 9999, which is no leap year and so ends on day 365.
  section.created_at = DateTime::from_fields({9999, 365, 23, 59, 59, 999999999});

  const std::vector<Entity> entities = {Entity{unicode},      Entity{bare},  Entity{numbers}, Entity{keyed},
                                        Entity{with_objects}, Entity{store}, Entity{Section{section}}};
  std::vector<std::string> texts;
  for (const auto& e : entities) {
    const auto fields = e.to_db_fields();
    ASSERT_TRUE(fields) << e.type_name() << ": " << fields.error().message();
    texts.push_back(fields->data);
  }
  const auto verdicts = test::python_judge(texts);
  ASSERT_EQ(verdicts.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_TRUE(verdicts[i].accepted) << texts[i];
    EXPECT_EQ(verdicts[i].canonical, texts[i]) << entities[i].type_name();
    // The tag comes from the entity itself, so type_name must return a tag that data_to_entity
    // accepts.
    const auto back = data_to_entity(entities[i].type_name(), texts[i]);
    ASSERT_TRUE(back) << texts[i] << ": " << back.error().message();
    EXPECT_EQ(*back, entities[i]) << texts[i];
  }
}

TEST(EntityStorageTest, SharedRecordsWriteTheSameTextUnderEachTag) {
  Class record;
  record.name = "users";
  record.fields = nlohmann::json::array({"id", "email"});
  const auto as_class = Entity{record}.to_db_fields();
  const auto as_table = Entity{Table{record}}.to_db_fields();
  const auto as_index = Entity{Index{record}}.to_db_fields();
  // The text does not say which kind it belongs to, so the tag has to be stored beside it; the
  // same text reads back as a table or an index depending on the tag alone.
  EXPECT_EQ(as_class->data, as_table->data);
  EXPECT_EQ(as_class->data, as_index->data);
  EXPECT_EQ(Entity{Table{record}}.type_name(), "table");
  EXPECT_EQ(Entity{Index{record}}.type_name(), "index");
  EXPECT_EQ(Entity{Section{}}.type_name(), "section");
  // Position 3 is table and 25 is index, counted from 0 in tag order.
  EXPECT_EQ(data_to_entity("table", as_class->data)->index(), 3U);
  EXPECT_EQ(data_to_entity("index", as_class->data)->index(), 25U);
  EXPECT_TRUE(std::holds_alternative<Section>(*data_to_entity("section", Entity{Section{}}.to_db_fields()->data)));
}

TEST(EntityStorageTest, FreeJsonKeysAreSortedAndJsonNullBecomesNone) {
  Struct s;
  s.fields = nlohmann::json::object();
  (*s.fields)["b"] = 1;
  (*s.fields)["a"] = nlohmann::json::object({{"z", 1}, {"y", 2}});
  const auto data = Entity{s}.to_db_fields()->data;
  // Keys were added as b, a and z, y; both levels must come out sorted.
  EXPECT_NE(data.find(R"("fields":{"a":{"y":2,"z":1},"b":1})"), std::string::npos) << data;

  // Here the optional holds a value, namely JSON null. After a write and a read it holds none, so
  // this record does not come back equal.
  s.fields = nlohmann::json(nullptr);
  const auto back = data_to_entity("struct", Entity{s}.to_db_fields()->data);
  ASSERT_TRUE(back);
  EXPECT_FALSE(std::get<Struct>(*back).fields.has_value());
}

TEST(EntityStorageTest, DoublesAreWrittenInTheShortestRoundTripForm) {
  // The pairs sit on both sides of the switch to exponent form: 1e15 is spelled out while 1e16 is
  // not, and 0.0001 is while 0.00001 is not. The trailing ".0" keeps a whole number from reading
  // back as an integer.
  const std::vector<std::pair<double, std::string_view>> cases = {{1e15, "1000000000000000.0"},
                                                                  {1e16, "1e+16"},
                                                                  {0.0001, "0.0001"},
                                                                  {0.00001, "1e-05"},
                                                                  {-0.0, "-0.0"},
                                                                  {2.5, "2.5"},
                                                                  {1.0 / 3, "0.3333333333333333"},
                                                                  {5e-324, "5e-324"},
                                                                  {1.7976931348623157e308, "1.7976931348623157e+308"},
                                                                  {123456.789, "123456.789"}};
  for (const auto& [value, text] : cases) {
    Store s;
    s.state = value;
    const auto data = Entity{s}.to_db_fields()->data;
    // The comma pins the end of the number, so "2.5" cannot match a longer one. It is there
    // because updated_at follows state in key order.
    EXPECT_NE(data.find(std::string("\"state\":") + std::string(text) + ","), std::string::npos) << data;
  }
}

TEST(EntityStorageTest, ValuesWithoutJsonTextFailAsSerialization) {
  Function bad_body = sample_function();
  // Bytes 0xff and 0xfe cannot occur in UTF-8, so no JSON text can hold this body.
  bad_body.body = "ok \xff\xfe";
  Struct nan_field;
  nan_field.fields = nlohmann::json::array({std::nan("")});
  Struct binary_field;
  binary_field.fields = nlohmann::json::binary({1, 2});
  Enum bad_key;
  // The same rule for a key instead of a value: a lone 0xc0 is not valid UTF-8.
  bad_key.variants = nlohmann::json::object({{"\xc0", 1}});
  for (const Entity& e : {Entity{bad_body}, Entity{nan_field}, Entity{binary_field}, Entity{bad_key}}) {
    const auto fields = e.to_db_fields();
    ASSERT_FALSE(fields) << e.type_name();
    // The failure has to arrive as an error value of this kind, not as an exception or as text
    // with replacements.
    EXPECT_EQ(fields.error().kind(), Error::Kind::Serialization);
  }
}

TEST(EntityStorageTest, DateTimesWriteDayOfYear) {
  Function f = sample_function();
  // 31 December of a leap year is day 366, the highest day number; days count from 1, so the 1
  // January below is day 1.
  f.created_at = DateTime::from_sys(std::chrono::sys_days{std::chrono::year{2024} / 12 / 31} + std::chrono::hours{1});
  f.updated_at = DateTime::from_sys(std::chrono::sys_days{std::chrono::year{2023} / 1 / 1});
  const auto data = Entity{f}.to_db_fields()->data;
  EXPECT_NE(data.find(R"("created_at":[2024,366,1,0,0,0,0,0,0])"), std::string::npos) << data;
  EXPECT_NE(data.find(R"("updated_at":[2023,1,0,0,0,0,0,0,0])"), std::string::npos) << data;
}

TEST(EntityTest, CommonFieldsAnswerForEveryKind) {
  for (std::size_t k = 0; k < entity_kind_count; ++k) {
    // The bare form is enough, because the members checked here are the common ones, present in
    // both forms.
    auto object = sample_object(kind_specs()[k], false);
    const auto entity = data_to_entity(entity_type_tags[k], object.dump());
    ASSERT_TRUE(entity);
    EXPECT_EQ(uuid_to_text(entity->id()), test::sample_id);
    EXPECT_EQ(entity->name(), "parse_header");
    EXPECT_EQ(entity->language(), "rust");
    EXPECT_EQ(entity->location(), (SourceLocation{3, 9, 0, 4294967295U}));
    EXPECT_EQ(entity->created_at().fields(), (DateTimeFields{2024, 65, 14, 7, 9, 500000000}));
  }
}

TEST(FileInfoTest, CountsLinesAndHashesTheText) {
  const auto empty = FileInfo::for_parsed_text("a.rs", "rust", "");
  EXPECT_EQ(empty.size_bytes, 0U);
  EXPECT_EQ(empty.line_count, 0U);
  EXPECT_EQ(empty.checksum, "2d06800538d394c2");  // XXH3-64 of nothing, seed 0
  // Less-or-equal, since the times may coincide when the clock does not advance between them.
  EXPECT_LE(empty.last_modified, empty.created_at);
  EXPECT_LE(empty.created_at, empty.updated_at);
  // A final newline ends a line and does not start another: "a\nb" and "a\nb\n" both have two
  // lines, and "\r\n" counts once.
  EXPECT_EQ(count_lines("a\nb"), 2U);
  EXPECT_EQ(count_lines("a\nb\n"), 2U);
  EXPECT_EQ(count_lines("\n"), 1U);
  EXPECT_EQ(count_lines("\r\n\r\n"), 2U);
  // An invalid byte in a path is replaced by U+FFFD, written here as its three UTF-8 bytes,
  // whereas an entity body with such bytes fails to serialize.
  EXPECT_EQ(FileInfo::for_parsed_text("dir/\xff.rs", "rust", "x").path, "dir/\xEF\xBF\xBD.rs");
  EXPECT_NE(FileInfo::for_parsed_text("a", "b", "").id, empty.id);
}

}  // namespace
}  // namespace larkspindle::model
