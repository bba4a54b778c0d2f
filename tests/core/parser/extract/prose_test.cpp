// Markdown heading sections: the cases the rules single out, and real documents (the README files
// of the npm packages and of /usr/share/doc) whose sections must match the headings an awk scan
// finds.
#include "core/parser/extract/prose.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace larkspindle::parser {
namespace {

namespace fs = std::filesystem;

// Checks the Markdown section extractor with small hand-written texts and with files found on the
// machine. Most tests go through sections(), which turns the extracted records into the comparable
// struct below and checks their constant fields on the way. Lines count from 0 and the end line is
// included, so a one-line section starts and ends on the same number.
struct Section {
  std::string name;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::string body;
  bool operator==(const Section&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct.
void PrintTo(const Section& s, std::ostream* os) {
  *os << "{" << s.name << " " << s.start << ".." << s.end << " \"" << s.body << "\"}";
}

std::vector<Section> sections(std::string_view text, std::string_view path = "docs/guide.md") {
  std::vector<Section> out;
  for (const auto& e : extract_sections(text, path, "markdown")) {
    // std::get throws for an entity of another kind, so anything but a section fails the test
    // here.
    const auto& record = std::get<model::Section>(e);
    EXPECT_EQ(record.doc_type, "section");
    EXPECT_EQ(record.file_path, path);
    EXPECT_EQ(record.language, "markdown");
    EXPECT_EQ(record.location.start_column, 0U);
    EXPECT_EQ(record.location.end_column, 0U);
    out.push_back({record.name, record.location.start_line, record.location.end_line, record.body});
  }
  return out;
}

struct ProseCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  std::string_view label;
  std::string_view text;
  std::vector<Section> expected;
};

void PrintTo(const ProseCase& c, std::ostream* os) { *os << c.label; }

class ProseCaseTest : public ::testing::TestWithParam<ProseCase> {};

TEST_P(ProseCaseTest, GivesTheExpectedSections) { EXPECT_EQ(sections(GetParam().text), GetParam().expected); }

// A deeper heading does not end a section: in the nested row A spans 0..2 around B, and C ends
// both. Either fence marker closes the other, so # B counts after the tildes, while the unclosed
// fence below it hides the rest. An underline needs at least two unbroken characters and text
// right above it, which is why the second --- of front matter makes a heading of "title: x".
INSTANTIATE_TEST_SUITE_P(
    Rules, ProseCaseTest,
    ::testing::Values(
        ProseCase{"empty", "", {}}, ProseCase{"blank", "  \n\t\n\n", {}},
        ProseCase{"no_headings", "one\ntwo\n", {{"guide", 0, 1, "one\ntwo"}}},
        ProseCase{"nested",
                  "# A\n## B\ntext\n# C",
                  {{"A", 0, 2, "# A\n## B\ntext"}, {"B", 1, 2, "## B\ntext"}, {"C", 3, 3, "# C"}}},
        ProseCase{"fences_hide_headings_and_mix_markers",
                  "# A\n```\n# no\n~~~\n# B\n~~~~\n# hidden",
                  {{"A", 0, 3, "# A\n```\n# no\n~~~"}, {"B", 4, 6, "# B\n~~~~\n# hidden"}}},
        ProseCase{
            "not_headings", "#tag\n####### seven\n#\n## ##\n", {{"guide", 0, 3, "#tag\n####### seven\n#\n## ##"}}},
        ProseCase{"closing_hashes", "# Title #\n# Issue#", {{"Title", 0, 0, "# Title #"}, {"Issue", 1, 1, "# Issue#"}}},
        ProseCase{"underlines",
                  "Title\n=====\nSub\n--\nx\n-\ny\n- -",
                  {{"Title", 0, 7, "Title\n=====\nSub\n--\nx\n-\ny\n- -"}, {"Sub", 2, 7, "Sub\n--\nx\n-\ny\n- -"}}},
        ProseCase{"rule_after_blank_or_first", "---\n\n---\ntext", {{"guide", 0, 3, "---\n\n---\ntext"}}},
        ProseCase{"front_matter",
                  "---\ntitle: x\n---\n# Doc",
                  {{"guide", 0, 0, "---"}, {"title: x", 1, 2, "title: x\n---"}, {"Doc", 3, 3, "# Doc"}}},
        ProseCase{"crlf", "# A\r\nline\r\n", {{"A", 0, 1, "# A\nline"}}},
        ProseCase{"unicode_space_after_hashes", "#\u3000Wide", {{"Wide", 0, 0, "#\u3000Wide"}}}),
    [](const auto& info) { return std::string(info.param.label); });

// Only the run of hashes and what follows it are judged. Six bare hashes have level 6, yet a
// heading without a title opens no section, as the not_headings row shows.
TEST(ProseTest, AtxLevels) {
  EXPECT_EQ(atx_level("# a"), 1U);
  EXPECT_EQ(atx_level("######"), 6U);
  EXPECT_EQ(atx_level("####### a"), std::nullopt);
  EXPECT_EQ(atx_level("#a"), std::nullopt);
  EXPECT_EQ(atx_level(""), std::nullopt);
}

// Only the last extension is dropped, and the leading dot of .env starts none. The path "/" has no
// stem, so the path itself is expected.
TEST(ProseTest, LeadingSectionIsNamedAfterTheFileStem) {
  EXPECT_EQ(sections("x", ".env").front().name, ".env");
  EXPECT_EQ(sections("x", "a/b.tar.gz").front().name, "b.tar");
  EXPECT_EQ(sections("x", "/").front().name, "/");
}

TEST(ProseTest, IdsAreFreshAndTimesShared) {
  const auto first = extract_sections("# A\n# B", "x.md", "markdown");
  const auto second = extract_sections("# A\n# B", "x.md", "markdown");
  // Stops the test before first[1] is read from a shorter result.
  ASSERT_EQ(first.size(), 2U);
  EXPECT_NE(first[0].id(), second[0].id());
  EXPECT_NE(first[0].id(), first[1].id());
  EXPECT_EQ(first[0].created_at(), first[1].created_at());
  EXPECT_EQ(first[0].created_at(), first[0].updated_at());
}

// The headings of a file as "line<TAB>title", found by awk with the same rules.
std::vector<std::string> awk_headings(const fs::path& file) {
  static constexpr std::string_view kScript = R"AWK(
function trim(s) { gsub(/^[ \t\f\v]+|[ \t\f\v]+$/, "", s); return s }
function atx(t,   n) { n = match(t, /^#+/) ? RLENGTH : 0
  if (n < 1 || n > 6) return 0
  if (length(t) == n || substr(t, n + 1, 1) ~ /[ \t\f\v]/) return n
  return 0 }
{ sub(/\r$/, ""); t = trim($0)
  if (length(t) >= 3 && (substr(t, 1, 3) == "```" || substr(t, 1, 3) == "~~~")) { fence = !fence; prev = t; next }
  if (fence) { prev = t; next }
  n = atx(t)
  if (n) { title = trim(substr(t, n + 1)); sub(/#+$/, "", title); title = trim(title)
    if (title != "") print NR - 1 "\t" title
    prev = t; next }
  if (NR > 1 && (t ~ /^==+$/ || t ~ /^--+$/) && prev != "" && !atx(prev)) print NR - 2 "\t" prev
  prev = t }
)AWK";
  const auto run = testing::run_process({"awk", std::string(kScript), file.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> headings;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) headings.push_back(line);
  return headings;
}

std::vector<fs::path> real_documents() {
  std::vector<fs::path> files;
  for (const fs::path& root : {testing::source_dir() / "third_party" / "node_modules", fs::path("/usr/share/doc")}) {
    // With an error code, a missing root gives an empty range instead of an exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root, ec))
      for (const char* name : {"README.md", "readme.md", "Readme.md"})
        if (fs::is_regular_file(entry.path() / name)) files.push_back(entry.path() / name);
  }
  // Directory order is unspecified; sorting keeps the order of reports stable.
  std::ranges::sort(files);
  return files;
}

TEST(ProseTest, RealDocumentsGiveOneSectionPerHeading) {
  const auto files = real_documents();
  if (files.empty()) GTEST_SKIP() << "no README files on this machine";
  std::size_t headings_seen = 0;
  for (const auto& file : files) {
    const std::string text = testing::read_file(file);
    std::vector<std::string> ours;
    const auto found = sections(text, file.string());
    for (const auto& s : found) ours.push_back(std::to_string(s.start) + "\t" + s.name);
    const auto theirs = awk_headings(file);
    // A leading section precedes the first heading when there is text before it.
    if (!found.empty() && (theirs.empty() || found.front().start < std::stoul(theirs.front())))
      ours.erase(ours.begin());
    EXPECT_EQ(ours, theirs) << file;
    headings_seen += theirs.size();
    // A section never ends before it starts.
    for (const auto& s : found) EXPECT_LE(s.start, s.end) << file << " " << s.name;
  }
  std::cout << files.size() << " documents, " << headings_seen << " headings\n";
  // Without this floor, the test would pass when both scans find nothing.
  EXPECT_GT(headings_seen, 50U);
}

}  // namespace
}  // namespace larkspindle::parser
