// Which client paths the file tools read, the bounded read, describe_file with the description
// note it keeps, and the edit gate's three answers.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "mcp/core_module/file_access.hpp"
#include "mcp/tool_call_fixture.hpp"

namespace larkspindle::mcp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_tools::sql_literal;
using testing_tools::ToolCalls;

constexpr std::string_view kModule = R"(def parse(text):
    return text


class Reader:
    def read(self):
        return parse("x")
)";

// Makes one string of either outcome, so a path that should have been refused shows up in the
// failed comparison instead of ending the test in a bad access.
std::string failure(const std::expected<fs::path, ToolError>& resolved) {
  return resolved ? "resolved to " + resolved->string() : resolved.error().message();
}

// Only the workspace, the working folder, is readable: not the database's folder, nor a file the
// index lists from a session started elsewhere.
TEST(FileAccessTest, ReadablePathsAreThoseOfTheWorkspaceOnly) {
  ToolCalls h;
  const testing::TempDir elsewhere;
  const fs::path outside = elsewhere.write("tree/far.py", kModule);
  const fs::path inside = h.dir.write("near.py", kModule);
  const fs::path cwd = fs::canonical(fs::current_path());
  const auto refused = [&](const std::string& path) {
    return fmt::format("Invalid parameters: Path outside workspace: {} (the workspace is {})", path, cwd.string());
  };

  // The file does not exist: resolving settles where a path lies, not whether anything is there.
  // Relative paths are taken from the workspace.
  EXPECT_EQ(resolve_readable_path("relative/x.py").value(), cwd / "relative/x.py");
  EXPECT_EQ(resolve_readable_path(inside.string()).value(), fs::canonical(inside));
  EXPECT_EQ(failure(resolve_readable_path(outside.string())), refused(outside.string()));
  // ".." is refused either way; one that leads out says which workspace.
  EXPECT_EQ(failure(resolve_readable_path("../x.py")), refused("../x.py"));
  // This path would end up inside the workspace again, but the parent reference is refused for its
  // form, with a message that differs from the one for leaving the workspace.
  EXPECT_EQ(failure(resolve_readable_path("src/../x.py")),
            "Validation error for 'path': Path contains dangerous pattern: parent directory reference (..)");
  {
    // For the length of this block the other folder is the workspace, so the scan is accepted and
    // its file enters the database that h uses. The braces matter: the check after them needs the
    // original working folder back.
    const testing::InFolder in_elsewhere(elsewhere.path());
    h.ok("scan_codebase", json{{"path", (elsewhere.path() / "tree").string()}});
  }
  const std::string listed = h.lines("SELECT path FROM files;").at(0);
  // The index lists this file, yet it is refused: being indexed gives no right to be read, the
  // present workspace decides.
  EXPECT_EQ(failure(resolve_readable_path(listed)), refused(listed));
}

TEST(FileAccessTest, BoundedReadIsStrictUtf8) {
  const testing::TempDir dir;
  const fs::path text = dir.write("t.txt", "abcé");  // é is two bytes: 4 and 5
  EXPECT_EQ(read_limited(text, 100).value(), "abcé");
  // The limit counts bytes. Three bytes end exactly after "c" and give a valid text, while the
  // next case, four, stops inside é, whose first byte is at index 3; such a cut is an error and
  // not a shortened text.
  EXPECT_EQ(read_limited(text, 3).value(), "abc");
  EXPECT_EQ(read_limited(text, 4).error().message(), "I/O error: incomplete utf-8 byte sequence from index 3");
  // The literal is in two pieces because a hex escape takes in every hex digit after it: written
  // as one, c and d would become part of the escape.
  const fs::path bad = dir.write("b.txt",
                                 "ab\xff"
                                 "cd");
  EXPECT_EQ(read_limited(bad, 100).error().message(), "I/O error: invalid utf-8 sequence of 1 bytes from index 2");
  EXPECT_EQ(read_limited(dir.path() / "none", 10).error().message(),
            "I/O error: No such file or directory (os error 2)");
}

TEST(FileAccessTest, FileComparisonByChunksAndLength) {
  const testing::TempDir dir;
  // Two chunks of 256 KiB and 17 bytes more, so the comparison has to go through full chunks and a
  // short last one.
  std::string big(256 * 1024 * 2 + 17, 'a');
  const fs::path file = dir.write("big.txt", big);
  EXPECT_TRUE(file_holds_exactly(file, big).value());
  // One changed byte at the very start, on each side of the first chunk border (262143 and 262144)
  // and at the very end. A comparison that skips or repeats a byte where chunks meet would miss
  // one of these.
  for (const std::size_t at : {std::size_t{0}, std::size_t{256 * 1024 - 1}, std::size_t{256 * 1024}, big.size() - 1}) {
    std::string changed = big;
    changed[at] = 'b';
    EXPECT_FALSE(file_holds_exactly(file, changed).value()) << at;
  }
  // The text is one letter throughout, so these two differ from the file in length alone: one byte
  // more, one byte less. Comparing just the common part would call both equal.
  EXPECT_FALSE(file_holds_exactly(file, big + "a").value());
  EXPECT_FALSE(file_holds_exactly(file, big.substr(1)).value());
  EXPECT_TRUE(file_holds_exactly(dir.write("empty", ""), "").value());
  // Files whose stat size says nothing (0 here) are compared by what they give.
  const std::string cmdline = testing::read_file("/proc/self/cmdline");
  ASSERT_FALSE(cmdline.empty());
  EXPECT_TRUE(file_holds_exactly("/proc/self/cmdline", cmdline).value());
  EXPECT_FALSE(file_holds_exactly("/proc/self/cmdline", cmdline + "x").value());
  EXPECT_FALSE(file_holds_exactly("/proc/self/cmdline", cmdline.substr(1)).value());
  // A directory can be opened but not read, so the failure arrives with the read and must be
  // passed on, not turned into "differs".
  EXPECT_EQ(file_holds_exactly(dir.path(), "x").error().message(), "I/O error: Is a directory (os error 21)");
}

// A workspace with one indexed module. The order of the members matters: canonical() fails on a
// file that does not exist, so module has to be written before path is worked out, and the scan in
// the constructor body comes after both. The index and the notes use path, the canonical form;
// module is the form a client would send.
struct DescribedTree : ToolCalls {
  fs::path module = dir.write("tree/app/reader.py", kModule);
  std::string path = fs::canonical(module).string();

  DescribedTree() { ok("scan_codebase", json{{"path", (dir.path() / "tree").string()}}); }

  // One line per note, with the columns a describe call writes joined by bars and sorted by id.
  // The content and the two times are left out, as tests look at them on their own.
  std::vector<std::string> description_notes() const {
    return lines(
        "SELECT id || '|' || title || '|' || summary || '|' || structured_data || '|' || status FROM "
        "context_notes WHERE note_type = 'file_description' ORDER BY id;");
  }
};

TEST(FileToolsTest, DescribeFileListsTheIndexedEntities) {
  DescribedTree h;
  const json described = h.ok("describe_file", json{{"file_path", h.module.string()}, {"include_content", false}});
  std::vector<std::string> ours;
  for (const json& e : described["entities"]) {
    ours.push_back(fmt::format("{}|{}|{}", e["name"].get<std::string>(), e["type"].get<std::string>(),
                               e["line"].get<std::uint32_t>()));
  }
  // The order of the entities in the answer is not part of this check. Sorting the joined texts by
  // bytes matches ORDER BY 1, which sorts the same texts in SQLite's default byte order.
  std::ranges::sort(ours);
  EXPECT_EQ(ours, h.lines("SELECT name || '|' || type || '|' || start_line FROM entities WHERE file_path = " +
                          sql_literal(h.path) + " ORDER BY 1;"));
  EXPECT_EQ(described["entity_count"], ours.size());
  EXPECT_GE(ours.size(), 3u);
  EXPECT_EQ(described["file_path"], h.path);
  // The language here is the file's extension, "py", while the index calls the same file "python".
  EXPECT_EQ(described["language"], "py");
  // Without the content nothing is counted: total_lines is 0 and the preview is null, whatever the
  // file holds.
  EXPECT_EQ(described["total_lines"], 0);
  EXPECT_EQ(described["content_preview"], nullptr);
  // include_content is "no", a string and not a boolean, so it is ignored and the default, with
  // content, applies. The short file is shown whole, without the truncation mark.
  EXPECT_EQ(h.ok("describe_file", json{{"file_path", h.module.string()}, {"include_content", "no"}})["content_preview"],
            std::string(kModule));

  // Previews: 1000 characters of a long file; none when the read limit cuts a character.
  const fs::path long_file = h.dir.write("long.txt", std::string(70000, 'q'));
  EXPECT_EQ(h.ok("describe_file", json{{"file_path", long_file.string()}})["content_preview"],
            std::string(1000, 'q') + "...[truncated]");
  // 65535 one-byte letters and a two-byte é make 65537 bytes, so a read of 64 KiB ends between the
  // two bytes of é. The strict read reports that as an error, and the tool answers without a
  // preview instead of failing.
  const fs::path cut = h.dir.write("cut.txt", std::string(65535, 'q') + "é");
  const json cut_answer = h.ok("describe_file", json{{"file_path", cut.string()}});
  EXPECT_EQ(cut_answer["content_preview"], nullptr);
  EXPECT_EQ(cut_answer["entity_count"], 0);
  EXPECT_EQ(cut_answer["language"], "txt");

  h.fresh_module();
  // The language is what follows the last dot, with its case kept: "a.b.CPP" gives "CPP". A name
  // that ends in a dot has an empty extension, which is passed on as such, while no dot, or just a
  // leading one, gives "unknown".
  const struct {
    std::string name;
    std::string language;
  } languages[] = {
      {"main.rs", "rs"}, {"Makefile", "unknown"}, {"name.", ""}, {".bashrc", "unknown"}, {"a.b.CPP", "CPP"}};
  for (const auto& l : languages) {
    EXPECT_EQ(h.ok("describe_file",
                   json{{"file_path", h.dir.write(l.name, "").string()}, {"include_content", false}})["language"],
              l.language)
        << l.name;
  }
  EXPECT_EQ(h.error("describe_file", json{{"include_content", true}}),
            "Invalid parameters: Missing 'file_path' argument");
  EXPECT_EQ(h.error("describe_file", std::nullopt), "Invalid parameters: Missing arguments");
}

TEST(FileToolsTest, DescribeFileKeepsOneDescriptionNotePerFile) {
  DescribedTree h;
  h.ok("describe_file", json{{"file_path", h.module.string()}});
  const auto first = h.description_notes();
  ASSERT_EQ(first.size(), 1u);
  // The id is the part before the first bar. It is read back instead of assumed, and used below to
  // show that the second describe changes this row and does not add another.
  const std::string id = first[0].substr(0, first[0].find('|'));
  const json data = {{"file_path", h.path}};
  // The title is the canonical path and the structured data holds that path again; the edit gate
  // looks a file up by this recorded path.
  EXPECT_EQ(first[0], fmt::format("{}|{}|py file with 4 indexed entities|{}|active", id, h.path, data.dump()));
  const std::string content = h.sql("SELECT content FROM context_notes WHERE id = " + id + ";");
  EXPECT_EQ(content, fmt::format("File {} (py) holds 4 indexed entities: module reader (line 1), function parse "
                                 "(line 1), class Reader (line 5), function read (line 6).\n",
                                 h.path));

  // Another describe of the same file, by another spelling of its path, refreshes that note.
  h.sql(
      "UPDATE context_notes SET updated_at = '2020-01-01 00:00:00', status = 'archived', created_at = "
      "'2019-01-01 00:00:00';");
  // One more function and a new scan take the file from four entities to five, so a note that was
  // merely found and left alone would be noticed.
  h.dir.write("tree/app/reader.py", std::string(kModule) + "\n\ndef extra():\n    pass\n");
  h.ok("scan_codebase", json{{"path", (h.dir.path() / "tree").string()}});
  // The link gives the same file a second spelling. A note keyed by the path as sent would be made
  // twice.
  fs::create_directory_symlink(h.dir.path() / "tree", h.dir.path() / "link");
  h.ok("describe_file", json{{"file_path", (h.dir.path() / "link/app/reader.py").string()}});
  // Same id, new summary, and the status is active again although the note had been archived by
  // hand.
  EXPECT_EQ(h.description_notes(), (std::vector<std::string>{fmt::format(
                                       "{}|{}|py file with 5 indexed entities|{}|active", id, h.path, data.dump())}));
  // The refresh keeps the time of creation and moves the time of the update, both of which were
  // set to old values above.
  EXPECT_EQ(h.sql("SELECT created_at, updated_at > '2020-01-01 00:00:00' FROM context_notes WHERE id = " + id + ";"),
            "2019-01-01 00:00:00|1\n");
  // The full-text index follows the rewrite.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM context_notes_fts WHERE context_notes_fts MATCH 'extra';"), 1u);

  // Each file has its own note.
  h.ok("describe_file", json{{"file_path", h.dir.write("other.py", "x = 1\n").string()}});
  EXPECT_EQ(h.description_notes().size(), 2u);
}

TEST(FileToolsTest, DescribeFileRefusesWhatIsNotAFileAndKeepsNoNote) {
  DescribedTree h;
  // The parent is made canonical and the name added, because canonical() would throw for a file
  // that is not there.
  const fs::path absent = fs::canonical(h.dir.path()) / "absent.rs";
  const fs::path folder = fs::canonical(h.dir.path()) / "tree";
  EXPECT_EQ(h.error("describe_file", json{{"file_path", absent.string()}}),
            "Invalid parameters: Path does not exist: " + absent.string());
  EXPECT_EQ(h.error("describe_file", json{{"file_path", folder.string()}, {"include_content", false}}),
            "Invalid parameters: Path is not a file: " + folder.string());
  // The refusal has to come before the note is stored: a note for a missing file would open the
  // edit gate for it.
  EXPECT_TRUE(h.description_notes().empty());
  // So the gate still asks for a description of either.
  for (const auto& path : {absent, folder}) {
    // No original_content is sent, so the gate does not touch the path and decides by the notes
    // alone.
    EXPECT_EQ(h.ok("validate_file_edit", json{{"file_path", path.string()}})["allowed"], false) << path;
  }
}

TEST(FileToolsTest, EditGateAnswersStaleThenDescribeThenAllowed) {
  DescribedTree h;
  const std::string text(kModule);
  const json refusal = {
      {"allowed", false},
      {"is_first_time", true},
      {"required_action", "describe_file"},
      {"message", fmt::format("File '{}' needs to be described first. Call describe_file tool to add context.",
                              h.module.string())}};
  // The content sent is what the file holds, so the staleness check passes and the gate goes on to
  // ask for a description. The message names the path as the client wrote it.
  EXPECT_EQ(h.ok("validate_file_edit", json{{"file_path", h.module.string()}, {"original_content", text}}), refusal);

  // The final newline becomes a semicolon, which keeps the length: a check of the size alone would
  // not see it.
  std::string one_byte = text;
  one_byte.back() = ';';
  const json stale = {{"allowed", false},
                      {"stale", true},
                      {"message", fmt::format("File '{}' has been modified externally since you read it. Please "
                                              "re-read the file and retry.",
                                              h.module.string())}};
  // The same length, one byte longer, a mere beginning, and nothing at all. The empty text is
  // compared like any other and is not taken for a missing argument. The file has no description
  // yet, so getting the stale answer here shows that this check comes first.
  for (const std::string& changed : {one_byte, text + "\n", text.substr(0, 10), std::string()}) {
    EXPECT_EQ(h.ok("validate_file_edit", json{{"file_path", h.module.string()}, {"original_content", changed}}), stale);
  }

  // A note of another type that mentions the path does not do; describing the file does.
  h.ok("add_context_note", json{{"note_type", "general"}, {"title", "about"}, {"content", "see " + h.path}});
  EXPECT_EQ(h.ok("validate_file_edit", json{{"file_path", h.module.string()}})["allowed"], false);
  h.ok("describe_file", json{{"file_path", h.module.string()}});
  // Sets a known time to check how it is written: the hour loses its leading zero, and a fraction
  // and a zero offset are added, so 09:05:03 reads 9:05:03.0 +00:00:00.
  h.sql("UPDATE context_notes SET updated_at = '2025-01-15 09:05:03' WHERE note_type = 'file_description';");
  const json allowed = {{"allowed", true},
                        {"is_first_time", false},
                        {"existing_context",
                         {{"file_path", h.path},
                          {"description", "py file with 4 indexed entities"},
                          {"last_updated", "2025-01-15 9:05:03.0 +00:00:00"}}}};
  EXPECT_EQ(h.ok("validate_file_edit", json{{"file_path", h.module.string()}, {"original_content", text}}), allowed);
  // A relative path is the workspace's file: the described one by its path from the workspace,
  // never another file of the same name or a tail of the path.
  EXPECT_EQ(h.ok("validate_file_edit", json{{"file_path", "tree/app/reader.py"}})["allowed"], true);
  // The gate works out dots and parent steps before comparing, so this spelling leads to the
  // described file. No content is sent, so the file is not read.
  EXPECT_EQ(h.ok("validate_file_edit", json{{"file_path", "./tree/app/../app/reader.py"}})["allowed"], true);
  // Near misses of the recorded path: tails of it, one that skips a folder, a longer name that
  // starts with it, and a file name cut by a letter. Matching by substring or suffix would let
  // several of them through.
  for (const std::string& other :
       std::vector<std::string>{"app/reader.py", "reader.py", "tree/reader.py", h.path + ".bak", "eader.py"}) {
    EXPECT_EQ(h.ok("validate_file_edit", json{{"file_path", other}})["allowed"], false) << other;
  }
  // A description does not outweigh a changed file: the stale answer still comes first.
  EXPECT_EQ(h.ok("validate_file_edit", json{{"file_path", h.module.string()}, {"original_content", one_byte}}), stale);
}

TEST(FileToolsTest, EditGateReadsNotesItDidNotWrite) {
  ToolCalls h;
  const std::string path = "/nowhere/src/gate.rs";
  // Without original_content the file is never read, so a path that does not exist is fine.
  h.ok("add_context_note", json{{"note_type", "file_description"}, {"title", "gate"}, {"content", "about " + path}});
  // The note records no path in its structured data, so the gate accepts it because its content
  // mentions the path.
  const json found = h.ok("validate_file_edit", json{{"file_path", path}});
  EXPECT_EQ(found["allowed"], true);
  EXPECT_EQ(found["existing_context"]["file_path"], path);
  // The note has no summary, which is stored as the empty text.
  EXPECT_EQ(found["existing_context"]["description"], nullptr);
  EXPECT_EQ(h.sql("SELECT summary FROM context_notes;"), "\n");
  // A recorded path that is not a string counts as no recorded path, and the mention in the
  // content still decides. Missing times come out as an empty text, a missing summary as null.
  h.sql("UPDATE context_notes SET summary = NULL, updated_at = NULL, structured_data = '{\"file_path\": 3}';");
  EXPECT_EQ(h.ok("validate_file_edit", json{{"file_path", path}})["existing_context"],
            json({{"file_path", path}, {"description", nullptr}, {"last_updated", ""}}));
  // A recorded path is compared whole, relative ones against the workspace.
  h.sql("UPDATE context_notes SET structured_data = '{\"file_path\": \"src/gate.rs\"}';");
  EXPECT_EQ(h.ok("validate_file_edit", json{{"file_path", "src/gate.rs"}})["existing_context"]["file_path"],
            "src/gate.rs");
  // The note records "src/gate.rs" and the question is absolute; both lead to the same place once
  // the recorded one is taken from the workspace.
  EXPECT_EQ(h.ok("validate_file_edit", json{{"file_path", (h.dir.path() / "src/gate.rs").string()}})["allowed"], true);
  // The content still mentions this path, but a usable recorded path takes precedence over the
  // content, and it names another file.
  EXPECT_EQ(h.ok("validate_file_edit", json{{"file_path", path}})["allowed"], false);
}

TEST(FileToolsTest, EditGateFailures) {
  ToolCalls h;
  const fs::path folder = h.dir.path() / "folder";
  fs::create_directories(folder);
  // All but the first two cases send original_content, which is what makes the gate resolve and
  // read the file. A folder, a missing file and a path outside the workspace therefore fail here,
  // while the same kinds of path without content are merely looked up in the notes.
  const struct {
    std::optional<json> arguments;
    std::string expected;
  } cases[] = {
      {std::nullopt, "Invalid parameters: Missing arguments"},
      {json{{"original_content", "x"}}, "Invalid parameters: Missing 'file_path' argument"},
      {json{{"file_path", folder.string()}, {"original_content", "x"}},
       fmt::format("Cannot read file '{}' for validation: Is a directory (os error 21)", folder.string())},
      {json{{"file_path", (h.dir.path() / "none.py").string()}, {"original_content", "x"}},
       fmt::format("Cannot read file '{}' for validation: No such file or directory (os error 2)",
                   (h.dir.path() / "none.py").string())},
      {json{{"file_path", "/nowhere/x.py"}, {"original_content", "x"}},
       fmt::format("Invalid parameters: Path outside workspace: /nowhere/x.py (the workspace is {})",
                   fs::canonical(fs::current_path()).string())},
  };
  for (const auto& c : cases) EXPECT_EQ(h.error("validate_file_edit", c.arguments), c.expected);
  // With the table gone the lookup fails. That has to surface as an error: taken for "no note
  // found", it would tell the client to describe a file that may already be described. The end of
  // the message is SQLite's, so just its start is checked.
  h.sql("DROP TABLE context_notes;");
  const std::string broken = h.error("validate_file_edit", json{{"file_path", "x.py"}});
  EXPECT_EQ(broken.rfind("Internal error: Context search failed for 'x.py': ", 0), 0u) << broken;
}

constexpr std::string_view kCSource = R"(#include <stdio.h>

struct point {
  int x;
  int y;
};

static int add(int a, int b) { return a + b; }

int scale(struct point *p, int k) {
  p->x *= k;
  p->y *= k;
  return add(p->x, p->y);
}

int main(void) {
  struct point p = {1, 2};
  printf("%d\n", scale(&p, 3));
  return 0;
}
)";

TEST(FileToolsTest, FileContextSnippetsAreTheSourceLines) {
  ToolCalls h;
  const fs::path source = h.dir.write("tree/geometry.c", kCSource);
  std::string functions;
  for (int i = 0; i < 30; ++i) functions += fmt::format("def f{:02}():\n    return {}\n\n\n", i, i);
  const fs::path many = h.dir.write("tree/many.py", functions);
  h.ok("scan_codebase", json{{"path", (h.dir.path() / "tree").string()}});
  const std::string path = fs::canonical(source).string();

  // 0 gives an entity's own line alone, 2 fits around those in the middle, and 10 reaches past the
  // edges of this short file.
  for (const std::uint64_t context : {0u, 2u, 10u}) {
    const json answer = h.ok("get_file_context", json{{"file_path", path}, {"context_lines", context}});
    ASSERT_TRUE(answer.contains("entity_contexts")) << answer;
    const std::uint64_t entities =
        h.count("SELECT COUNT(*) FROM entities WHERE file_path = " + sql_literal(path) + ";");
    EXPECT_EQ(answer["context_summary"], fmt::format("File contains {} entities", entities));
    EXPECT_EQ(answer["dependencies"], json::array());
    EXPECT_EQ(answer["related_files"], json::array());
    EXPECT_EQ(answer["file_path"], path);
    const std::uint64_t total_lines = 21;
    for (const json& row : answer["entity_contexts"]) {
      const std::uint64_t line = row["line"];
      const std::uint64_t first = line > context ? line - context : 1;
      const std::uint64_t last = std::min(line + context, total_lines);
      EXPECT_EQ(row["snippet_start_line"], first) << row;
      // sed cuts the same lines independently of the code under test. It ends its output with a
      // newline and the snippet does not, which is why one is added before comparing.
      const auto sed = testing::run_process({"sed", "-n", fmt::format("{},{}p", first, last), path});
      ASSERT_EQ(sed.status, 0);
      EXPECT_EQ(row["snippet"].get<std::string>() + "\n", sed.out) << row;
    }
    EXPECT_EQ(answer["entity_contexts"].size(), h.count("SELECT COUNT(*) FROM entities WHERE file_path = " +
                                                        sql_literal(path) + " AND start_line BETWEEN 1 AND 21;"));
  }
  const json scale = h.ok("get_file_context", json{{"file_path", path}, {"context_lines", 1}});
  // Finds the row by name through a projection, as the order of rows is not what this check is
  // about; the assertion after it keeps a missing row from being dereferenced.
  const auto row = std::ranges::find(scale["entity_contexts"], json("scale"), [](const json& r) { return r["name"]; });
  ASSERT_NE(row, scale["entity_contexts"].end());
  EXPECT_EQ(*row, json({{"name", "scale"},
                        {"entity_type", "function"},
                        {"line", 10},
                        {"snippet_start_line", 9},
                        {"snippet", "\nint scale(struct point *p, int k) {\n  p->x *= k;"}}));

  // The first 20 function and class names; every entity counted.
  const std::string many_path = fs::canonical(many).string();
  const json listed = h.ok("get_file_context", json{{"file_path", many_path}, {"context_lines", -1}});
  // The imports key holds the names of the file's own functions and classes, in source order and
  // cut at 20; the summary counts every entity and is not cut.
  EXPECT_EQ(listed["imports"].size(), 20u);
  EXPECT_EQ(listed["imports"][0], "f00");
  EXPECT_EQ(listed["context_summary"],
            fmt::format("File contains {} entities",
                        h.count("SELECT COUNT(*) FROM entities WHERE file_path = " + sql_literal(many_path) + ";")));
  // context_lines -1 is the default 10.
  const auto f00 = std::ranges::find(listed["entity_contexts"], json("f00"), [](const json& r) { return r["name"]; });
  ASSERT_NE(f00, listed["entity_contexts"].end());
  EXPECT_EQ((*f00)["snippet"].get<std::string>() + "\n", testing::run_process({"sed", "-n", "1,11p", many_path}).out);

  // A file that cannot be read as text goes without the key; its index rows still count.
  std::ofstream(source, std::ios::binary | std::ios::trunc) << "int \xff;\n";
  // The byte 0xff cannot occur in UTF-8, so no snippets can be made. The file was not scanned
  // again, so the names still come from the old index, and the call succeeds with what it has.
  const json unreadable = h.ok("get_file_context", json{{"file_path", path}});
  EXPECT_FALSE(unreadable.contains("entity_contexts"));
  EXPECT_EQ(unreadable["imports"], json({"add", "scale", "main"}));
  // A file that is not there is no file without entities.
  fs::remove(source);
  EXPECT_EQ(h.error("get_file_context", json{{"file_path", path}}), "Invalid parameters: Path does not exist: " + path);
  // For a relative path the message gives the full path that was tried, built on the workspace.
  EXPECT_EQ(h.error("get_file_context", json{{"file_path", "nope.py"}}),
            "Invalid parameters: Path does not exist: " + (fs::canonical(fs::current_path()) / "nope.py").string());
  EXPECT_EQ(h.error("get_file_context", json{{"file_path", ""}}), "Validation error for 'path': Path cannot be empty");
  EXPECT_EQ(h.error("get_file_context", json{{"file_path", "/nowhere/x.py"}}),
            fmt::format("Invalid parameters: Path outside workspace: /nowhere/x.py (the workspace is {})",
                        fs::canonical(fs::current_path()).string()));
  EXPECT_EQ(h.error("get_file_context", json{{"context_lines", 3}}),
            "Invalid parameters: Missing 'file_path' argument");
}

TEST(FileToolsTest, FileContextResolvesARelativePathAsDescribeFileDoes) {
  DescribedTree h;
  const fs::path saved = fs::current_path();
  // Moves the workspace into the tree for the two calls, so that "app/reader.py" names the indexed
  // file. The old folder is put back before the first check, so a failed assertion cannot leave
  // later tests in a folder that is about to go.
  fs::current_path(h.dir.path() / "tree");
  const json context = h.ok("get_file_context", json{{"file_path", "app/reader.py"}, {"context_lines", 0}});
  const json described = h.ok("describe_file", json{{"file_path", "app/reader.py"}, {"include_content", false}});
  fs::current_path(saved);
  EXPECT_EQ(context["file_path"], "app/reader.py");  // as given
  // Both tools have to find the same index rows for the relative path, although those rows are
  // stored under the absolute one. Looking up the text as given would count 0.
  EXPECT_EQ(context["context_summary"], fmt::format("File contains {} entities", described["entity_count"].get<int>()));
  EXPECT_GE(described["entity_count"], 3);
  EXPECT_EQ(context["imports"], json({"parse", "Reader", "read"}));
  ASSERT_TRUE(context.contains("entity_contexts")) << context;
  EXPECT_EQ(context["entity_contexts"][1]["snippet"], "def parse(text):");
}

}  // namespace
}  // namespace larkspindle::mcp
