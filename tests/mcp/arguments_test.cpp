// The argument readers: lenient counts and string lists, strict note links, listed and ranged
// values, and the content cut.
#include "mcp/core_module/arguments.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>

#include "support/test_support.hpp"

namespace larkspindle::mcp {
namespace {

using nlohmann::json;

// The fallback 7 is not among the values accepted below, so a result of 7 shows that the input was
// turned down. The type of the JSON number decides: 5.0 and 3e2 are whole but parse as floating
// point, so they are no counts. The largest accepted case is the maximum of a 64-bit unsigned
// integer.
TEST(ArgumentsTest, OnlyNonNegativeJsonIntegersAreCounts) {
  const struct {
    std::string_view text;  // the "limit" member as JSON text, or empty for none
    std::uint64_t expected;
  } cases[] = {
      {"5", 5},    {"0", 0},     {"18446744073709551615", 18446744073709551615u},
      {"5.0", 7},  {"3e2", 7},   {"-5", 7},
      {"2.5", 7},  {"\"5\"", 7}, {"null", 7},
      {"true", 7}, {"[5]", 7},   {"", 7},
  };
  for (const auto& c : cases) {
    // Empty text is no valid JSON and parse would throw on it, so that case builds an object
    // without the member.
    const json args = c.text.empty() ? json::object() : json{{"limit", json::parse(c.text)}};
    EXPECT_EQ(count_arg(args, "limit", 7), c.expected) << c.text;
  }
  // A value built in code is signed: still a count when not negative.
  EXPECT_EQ(count_arg(json{{"limit", 12}}, "limit", 7), 12u);
  // The parser stores 5 as unsigned, but a literal in code is stored as signed, so the sign has to
  // be checked by value and not by the stored type.
  EXPECT_EQ(count_arg(json{{"limit", -1}}, "limit", 7), 7u);
  EXPECT_EQ(count_arg(std::nullopt, "limit", 7), 7u);
  // Arguments that are no object have no members, so the fallback applies even though the array
  // holds a 5.
  EXPECT_EQ(count_arg(json::array({5}), "limit", 7), 7u);
}

TEST(ArgumentsTest, StringListsKeepOnlyStringsOfAnArray) {
  // Elements that are no strings are dropped without an error and the rest keep their order: of
  // six elements "rs" and "py" remain.
  const json args = json::parse(R"({"extensions": ["rs", 3, null, "py", ["go"], {"a": "b"}], "plain": "rs"})");
  EXPECT_EQ(string_array_arg(args, "extensions"), (std::vector<std::string>{"rs", "py"}));
  // A single string is not turned into a list of one; it gives an empty list, as a missing key
  // does.
  EXPECT_TRUE(string_array_arg(args, "plain").empty());
  EXPECT_TRUE(string_array_arg(args, "missing").empty());
  EXPECT_TRUE(string_array_arg(std::nullopt, "extensions").empty());
}

TEST(ArgumentsTest, RequiredAndOptionalTexts) {
  EXPECT_EQ(require_arguments(std::nullopt).error().message(), "Invalid parameters: Missing arguments");
  const json args = json::parse(R"({"query": "x", "limit": 5, "on": true, "off": "yes"})");
  EXPECT_EQ(*required_string_arg(args, "query"), "x");
  // A member of the wrong type gives the same error as an absent one: limit is there, but it is a
  // number.
  EXPECT_EQ(required_string_arg(args, "limit").error().message(), "Invalid parameters: Missing 'limit' argument");
  EXPECT_EQ(required_string_arg(json::array(), "query").error().message(),
            "Invalid parameters: Missing 'query' argument");
  // The optional reader turns the wrong type into nullopt, where the required one reports an
  // error.
  EXPECT_EQ(string_arg(args, "limit"), std::nullopt);
  EXPECT_TRUE(bool_arg(args, "on", false));
  // "yes" is a string, not a JSON boolean, so the fallback false is returned; the text is not
  // interpreted.
  EXPECT_FALSE(bool_arg(args, "off", false));
  // The quote inside the value is escaped in the output, so the text a"b is written with a
  // backslash before its quote.
  EXPECT_EQ(debug_option(std::string("a\"b")), R"(Some("a\"b"))");
  EXPECT_EQ(debug_option(std::nullopt), "None");
  EXPECT_EQ(debug_list({"rs", "py"}), R"(["rs", "py"])");
  EXPECT_EQ(debug_list({}), "[]");
}

TEST(ArgumentsTest, LinksAreReadWithTheirDefaultLinkType) {
  // Between them the links cover a member that is absent, one that is null and one that is given,
  // for the optional keys as well as for link_type.
  const json args = json::parse(R"({"related_entities": [
      {"entity_type": "function"},
      {"entity_type": "class", "entity_id": "id-1", "entity_name": "User", "file_path": null},
      {"entity_type": "module", "link_type": "implements", "file_path": "src/a.py"}
  ], "related_concepts": [
      {"concept_type": "pattern", "concept_name": "cache"},
      {"concept_type": "layer", "concept_name": "db", "concept_path": "src/db", "link_type": "part_of"}
  ]})");
  const auto links = entity_links_arg(args, "related_entities");
  // The result holds either the links or an error, so success must be asserted before the links
  // are read.
  ASSERT_TRUE(links) << links.error().message();
  ASSERT_EQ(links->size(), 3u);
  EXPECT_EQ((*links)[0].entity_type, "function");
  EXPECT_EQ((*links)[0].link_type, "references");
  // Optional keys that are not given stay unset instead of becoming empty strings.
  EXPECT_FALSE((*links)[0].entity_id || (*links)[0].entity_name || (*links)[0].file_path);
  EXPECT_EQ((*links)[1].entity_id, "id-1");
  EXPECT_EQ((*links)[1].entity_name, "User");
  // An explicit null reads the same as a key that is not given.
  EXPECT_EQ((*links)[1].file_path, std::nullopt);
  EXPECT_EQ((*links)[2].link_type, "implements");
  EXPECT_EQ((*links)[2].file_path, "src/a.py");
  const auto concepts = concept_links_arg(args, "related_concepts");
  ASSERT_TRUE(concepts) << concepts.error().message();
  ASSERT_EQ(concepts->size(), 2u);
  EXPECT_EQ((*concepts)[0].concept_path, std::nullopt);
  EXPECT_EQ((*concepts)[0].link_type, "references");
  EXPECT_EQ((*concepts)[1].concept_path, "src/db");
  EXPECT_EQ((*concepts)[1].link_type, "part_of");
  // A missing list and a null one are both an empty list, not an error. This leniency is for the
  // list as a whole; the links inside it are read strictly.
  for (const auto* absent : {"missing", "null_links"}) {
    const json none = {{"null_links", nullptr}};
    EXPECT_TRUE(entity_links_arg(none, absent)->empty()) << absent;
  }
}

// A link that is not read as written is refused whole: a key it does not take (a misspelt one
// among them), a required key missing, a value that is no string, an element that is no object.
TEST(ArgumentsTest, LinksNotReadAsWrittenAreRefusedNamingTheKeysALinkTakes) {
  // The error ends with the keys a link takes, so adding a key to a link changes this text too.
  const std::string entity_keys = "; a link takes entity_type (required), entity_id, entity_name, file_path, link_type";
  const std::string concept_keys =
      "; a link takes concept_type (required), concept_name (required), concept_path, link_type";
  const struct {
    const char* key;
    const char* links;
    // The part after the argument's name. Items are counted from 0: in the first case item 0 is
    // well formed and the call still fails because of item 1.
    std::string error;
  } cases[] = {
      {"related_entities", R"([{"entity_type": "function"}, {"entity_type": "class", "name": "User"}])",
       "item 1 has the key 'name', which is not one a link takes" + entity_keys},
      {"related_entities", R"([{"entity_name": "only_name"}])", "item 0 has no 'entity_type'" + entity_keys},
      {"related_entities", R"([{"entity_type": "class", "file_path": 42}])",
       "item 0 has 'file_path' 42, which is not a string" + entity_keys},
      {"related_entities", R"(["function"])", "item 0 must be an object, got \"function\"" + entity_keys},
      {"related_concepts", R"([{"concept_type": "module"}])", "item 0 has no 'concept_name'" + concept_keys},
      {"related_concepts", R"([{"concept_type": "module", "concept_name": "db", "path": "src"}])",
       "item 0 has the key 'path', which is not one a link takes" + concept_keys},
  };
  for (const auto& c : cases) {
    const json args = {{c.key, json::parse(c.links)}};
    // The comparison goes through string_view so that it compares the characters, not the two
    // pointers.
    const auto message = std::string_view(c.key) == "related_entities"
                             ? entity_links_arg(args, c.key).error().message()
                             : concept_links_arg(args, c.key).error().message();
    EXPECT_EQ(message, fmt::format("Invalid parameters: Argument '{}' {}", c.key, c.error)) << c.links;
  }
}

// Values a tool takes from a list or a range: anything else is refused naming the argument and
// what it takes; absent or null is none.
TEST(ArgumentsTest, ListedAndRangedValues) {
  // The error lists the values in the order of this array.
  const std::array<std::string_view, 2> kinds = {"keyword", "hybrid"};
  const json args = json::parse(R"({"kind": "hybrid", "other": "Hybrid", "odd": 3, "none": null,
                                   "p": 10, "low": 0, "high": 99, "half": 7.5, "big": 18446744073709551615})");
  EXPECT_EQ(*one_of_arg(args, "kind", kinds), "hybrid");
  // Two layers are read here: the outer result says that nothing was refused, the inner optional
  // says that no value was given. A null is thus no error.
  EXPECT_EQ(*one_of_arg(args, "none", kinds), std::nullopt);
  EXPECT_EQ(*one_of_arg(args, "missing", kinds), std::nullopt);
  EXPECT_EQ(one_of_arg(args, "other", kinds).error().message(),
            "Invalid parameters: Argument 'other' must be one of keyword, hybrid; got \"Hybrid\"");
  EXPECT_EQ(one_of_arg(args, "odd", kinds).error().message(),
            "Invalid parameters: Argument 'odd' must be one of keyword, hybrid; got 3");
  // The upper bound is itself accepted.
  EXPECT_EQ(*ranged_integer_arg(args, "p", 1, 10), 10);
  EXPECT_EQ(*ranged_integer_arg(args, "none", 1, 10), std::nullopt);
  // One case lies below the range and one above it, one is a fraction inside it, and one is too
  // large for a signed 64-bit integer. The error repeats the value as it was given.
  for (const auto* key : {"low", "high", "half", "big"}) {
    EXPECT_EQ(ranged_integer_arg(args, key, 1, 10).error().message(),
              fmt::format("Invalid parameters: Argument '{}' must be an integer from 1 to 10, got {}", key,
                          args[key].dump()));
  }
}

// An editor names files as file:// URIs: one of a file in the workspace is read as its path, in
// every path argument; any other is refused naming the argument, and nothing else is touched.
TEST(ArgumentsTest, FileUrisInPathArgumentsAreReadAsTheirPathsInsideTheWorkspace) {
  const larkspindle::testing::TempDir dir;
  // The temporary directory may lie behind a symlink; with its canonical path, root matches paths
  // that have been resolved.
  const auto ws = std::filesystem::canonical(dir.path()) / "ws";
  dir.write("ws/src/a b.py", "");
  // Lies beside ws, not in it, as the target of the two cases that try to leave the workspace.
  dir.write("secret.py", "");
  // The link sits inside ws but leads to its parent, so ws/up/secret.py looks like a path in the
  // workspace and resolves to a file outside it. Comparing prefixes of the text would not catch
  // this. The link needs ws to exist, so it comes after the first write.
  std::filesystem::create_directory_symlink(dir.path(), ws / "up");
  const std::string root = ws.string();
  const struct {
    // The key matters as much as the value: the same kind of URI under "query" is left as it is.
    std::string key, value;
    std::string read;  // the argument afterwards; empty: refused with `error`
    std::string error;
  } cases[] = {
      {"file_path", "file://" + root + "/src/a%20b.py", root + "/src/a b.py", ""},
      {"file_path", "file://localhost" + root + "/src/a%20b.py", root + "/src/a b.py", ""},
      {"path", "file://" + root, root, ""},
      {"project_path", "file://" + root + "/src", root + "/src", ""},
      {"project_name", "file://" + root + "/new/", root + "/new/", ""},
      {"file_path", root + "/src/a b.py", root + "/src/a b.py", ""},  // a plain path is left to the tool
      {"query", "file:///etc/passwd", "file:///etc/passwd", ""},      // not a path argument
      {"file_path", "file://" + root + "/../secret.py", "",
       "Argument 'file_path' is a file:// URI of a path the tools do not reach: Path outside workspace: " + root +
           "/../secret.py (the workspace is " + root + ")"},
      {"path", "file://" + root + "/up/secret.py", "",
       "Argument 'path' is a file:// URI of a path the tools do not reach: Path outside workspace: " + root +
           "/up/secret.py (the workspace is " + root + ")"},
      {"file_path", "file://build-host" + root + "/src/a.py", "",
       "Argument 'file_path' is a file:// URI that names a file of another host: file://build-host" + root +
           "/src/a.py"},
      {"file_path", "file://" + root + "/a.py?x=1", "",
       "Argument 'file_path' is a file:// URI that carries a query or a fragment: file://" + root + "/a.py?x=1"},
      {"file_path", "file://" + root + "/a%2", "",
       "Argument 'file_path' is a file:// URI that holds a \"%\" that is no escape: file://" + root + "/a%2"},
      {"file_path", "file://" + root + "/a%00.py", "",
       "Argument 'file_path' is a file:// URI that holds a NUL byte: file://" + root + "/a%00.py"},
  };
  for (const auto& c : cases) {
    // Built anew for each case because the call changes it in place. The extra "line" member shows
    // that other arguments are not touched.
    Arguments arguments = json{{c.key, c.value}, {"line", 3}};
    const auto refused = read_path_arguments(arguments, ws);
    if (c.read.empty()) {
      // An error is returned only on refusal, so it must be present before its message is read.
      ASSERT_TRUE(refused) << c.value;
      EXPECT_EQ(refused->message(), "Invalid parameters: " + c.error);
      EXPECT_EQ((*arguments)[c.key], c.value) << "a refused argument is left as given";
    } else {
      // The message is read only if the check fails, which is when there is an error to read.
      EXPECT_FALSE(refused) << c.value << ": " << refused->message();
      EXPECT_EQ(*arguments, (json{{c.key, c.read}, {"line", 3}}));
    }
  }
}

TEST(ArgumentsTest, TruncationCountsCharactersNotBytes) {
  std::string two_byte;
  // Each é takes two bytes in UTF-8, so this is 600 characters in 1200 bytes. With a limit of 1000
  // it must come back whole; a count of bytes would cut it.
  for (int i = 0; i < 600; ++i) two_byte += "é";
  // One character more than the limit it is used with, the smallest excess that causes a cut.
  const std::string long_text(1001, 'a');
  const struct {
    std::string text;
    // Counts only the characters kept from the text. The marker is added on top, so a cut result
    // can be longer than the limit: "a" with a limit of 0 becomes the marker alone.
    std::size_t limit;
    std::string expected;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc...[truncated]"},
      {"", 0, ""},
      {"a", 0, "...[truncated]"},
      {"éèà", 2, "éè...[truncated]"},
      {two_byte, 1000, two_byte},
      {long_text, 1000, std::string(1000, 'a') + "...[truncated]"},
  };
  // The failure message shows only the first bytes of the text, since two of the inputs are very
  // long.
  for (const auto& c : cases) EXPECT_EQ(truncate_content(c.text, c.limit), c.expected) << c.text.substr(0, 20);
}

}  // namespace
}  // namespace larkspindle::mcp
