// Protocol answers into tool records: symbol trees flattened with qualified names, flat and
// workspace symbols, definition shapes, selection chains and hover texts.
#include "lsp/results/convert.hpp"

#include <gtest/gtest.h>

namespace larkspindle::lsp::tools {
namespace {

// Bad test data throws with the parser's message, so the test fails there instead of reading a
// value that is not present.
template <class T>
T read(std::string_view text) {
  auto value = T::from_json(Json::parse(text));
  if (!value) throw std::runtime_error(value.error());
  return std::move(*value);
}

// A document symbol on line `line` whose full range spans ten lines and whose name is on that line.
std::string symbol(std::string_view name, int kind, int line, std::string_view children = "") {
  // The doubled braces are fmt's escape for single ones. The object's closing brace is left off
  // here, so that children can still be added before the last line closes it.
  auto text = fmt::format(
      R"({{"name":"{}","kind":{},"detail":"d","range":{{"start":{{"line":{},"character":0}},"end":{{"line":{},)"
      R"("character":1}}}},"selectionRange":{{"start":{{"line":{},"character":4}},"end":{{"line":{},"character":5}}}})",
      name, kind, line, line + 10, line, line);
  // children is a list of finished objects joined by commas, without brackets of its own.
  if (!children.empty()) text += fmt::format(R"(,"children":[{}])", children);
  return text + "}";
}

TEST(SymbolConversion, NestedAnswerFlattensInPreOrderWithQualifiedNames) {
  // The tree has three roots: A with b and C, where C holds d; X with "A::B" and a nameless
  // symbol; and z without children.
  const auto tree = symbol("A", 5, 0, symbol("b", 6, 1) + "," + symbol("C", 5, 2, symbol("d", 6, 3))) + "," +
                    symbol("X", 5, 20, symbol("A::B", 5, 21) + "," + symbol("", 13, 22)) + "," + symbol("z", 99, 30);
  const auto symbols = document_symbols_from_lsp(read<types::DocumentSymbolResponse>("[" + tree + "]"), "rel/path.py");

  struct Expected {
    const char* name;
    std::optional<std::string> container;
    const char* kind;
    std::uint32_t line;
  };
  // A name is its parent's full name, "::" and its own, so d under A::C becomes A::C::d with the
  // container A::C. A "::" inside a name is not split: "A::B" under X keeps X as its container. An
  // empty name leaves "X::", and a kind without a known name is shown by its number.
  const std::vector<Expected> expected = {{"A", std::nullopt, "Class", 0},  {"A::b", "A", "Method", 1},
                                          {"A::C", "A", "Class", 2},        {"A::C::d", "A::C", "Method", 3},
                                          {"X", std::nullopt, "Class", 20}, {"X::A::B", "X", "Class", 21},
                                          {"X::", "X", "Variable", 22},     {"z", std::nullopt, "SymbolKind(99)", 30}};
  // The loop indexes both lists, so a difference in length has to stop the test here.
  ASSERT_EQ(symbols.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(symbols[i].name, expected[i].name);
    EXPECT_EQ(symbols[i].container_name, expected[i].container) << expected[i].name;
    EXPECT_EQ(symbols[i].kind, expected[i].kind) << expected[i].name;
    EXPECT_EQ(symbols[i].location.file_path, "rel/path.py");  // the caller's path, not made absolute
    // The selection range (the name), not the full ten-line range.
    EXPECT_EQ(symbols[i].location.range, (Range{{expected[i].line, 4}, {expected[i].line, 5}})) << expected[i].name;
  }
}

TEST(SymbolConversion, FlatAnswerKeepsNamesContainersAndEachUri) {
  // In a flat answer each symbol brings its own URI, so the path passed by the caller is not used.
  // The "deprecated" member is accepted and has no place in the result.
  const auto symbols = document_symbols_from_lsp(
      read<types::DocumentSymbolResponse>(
          R"([{"name":"m","kind":6,"containerName":"K","deprecated":true,"location":{"uri":"file:///w/a%20b.py",)"
          R"("range":{"start":{"line":9,"character":4},"end":{"line":9,"character":12}}}},)"
          R"({"name":"f","kind":12,"location":{"uri":"file:///w/c.py","range":{"start":{"line":1,"character":0},)"
          R"("end":{"line":2,"character":0}}}}])"),
      "ignored.py");
  ASSERT_EQ(symbols.size(), 2u);
  // The container stays in its own field: the name is "m", not "K::m". %20 in the URI becomes a
  // space in the path.
  EXPECT_EQ(symbols[0], (Symbol{"m", "Method", {"/w/a b.py", {{9, 4}, {9, 12}}}, "K"}));
  EXPECT_EQ(symbols[1], (Symbol{"f", "Function", {"/w/c.py", {{1, 0}, {2, 0}}}, std::nullopt}));
  // A null answer and an empty list both give no symbols.
  EXPECT_TRUE(document_symbols_from_lsp(std::nullopt, "a.py").empty());
  EXPECT_TRUE(document_symbols_from_lsp(read<types::DocumentSymbolResponse>("[]"), "a.py").empty());
}

TEST(SymbolConversion, WorkspaceItemsWithoutRangeAreDropped) {
  // The first item names only a file. A location needs a range as well, so the item is left out
  // instead of being given an invented one.
  const auto symbols = workspace_symbols_from_lsp(read<types::WorkspaceSymbolResponse>(
      R"([{"name":"a","kind":12,"location":{"uri":"file:///w/a.c"}},)"
      R"({"name":"b","kind":22,"containerName":"E","location":{"uri":"file:///w/b.c",)"
      R"("range":{"start":{"line":3,"character":1},"end":{"line":3,"character":2}}}}])"));
  ASSERT_EQ(symbols.size(), 1u);
  EXPECT_EQ(symbols[0], (Symbol{"b", "EnumMember", {"/w/b.c", {{3, 1}, {3, 2}}}, "E"}));
}

TEST(LocationConversion, DefinitionShapes) {
  EXPECT_TRUE(locations_from_lsp(std::optional<types::GotoDefinitionResponse>{}).empty());
  const std::string range = R"({"start":{"line":1,"character":2},"end":{"line":3,"character":4}})";
  // One location may come as a bare object instead of a list. The two escaped bytes %C3%A9 decode
  // together to the single letter é.
  const auto one = locations_from_lsp(
      read<types::GotoDefinitionResponse>(R"({"uri":"file:///src/x%C3%A9.c","range":)" + range + "}"));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (Location{"/src/x\u00e9.c", {{1, 2}, {3, 4}}}));

  // Links give their target's selection range, not the target range or the origin.
  const auto links = locations_from_lsp(read<types::GotoDefinitionResponse>(
      R"([{"originSelectionRange":{"start":{"line":0,"character":0},"end":{"line":0,"character":1}},)"
      R"("targetUri":"file:///t.c","targetRange":{"start":{"line":5,"character":0},"end":{"line":9,"character":1}},)"
      R"("targetSelectionRange":{"start":{"line":5,"character":4},"end":{"line":5,"character":8}}}])"));
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0], (Location{"/t.c", {{5, 4}, {5, 8}}}));

  // References listed twice stay twice, in the server's order.
  const auto twice = locations_from_lsp(read<types::ListOf<types::Location>>(
      R"([{"uri":"file:///b.c","range":)" + range + R"(},{"uri":"file:///b.c","range":)" + range + "}]"));
  EXPECT_EQ(twice.size(), 2u);
}

TEST(SelectionRangeConversion, WholeChainIsCopied) {
  // The chain runs from the innermost range outwards: 2:3 to 2:5, then 2:0 to 2:9, then 0:0 to
  // 9:0.
  const auto converted = convert_selection_range(read<types::SelectionRange>(
      R"({"range":{"start":{"line":2,"character":3},"end":{"line":2,"character":5}},"parent":)"
      R"({"range":{"start":{"line":2,"character":0},"end":{"line":2,"character":9}},"parent":)"
      R"({"range":{"start":{"line":0,"character":0},"end":{"line":9,"character":0}}}}})"));
  EXPECT_EQ(converted.range, (Range{{2, 3}, {2, 5}}));
  ASSERT_TRUE(converted.parent);
  EXPECT_EQ(converted.parent->range, (Range{{2, 0}, {2, 9}}));
  ASSERT_TRUE(converted.parent->parent);
  EXPECT_EQ(converted.parent->parent->range, (Range{{0, 0}, {9, 0}}));
  // The outermost range has no parent, which marks the end of the chain for callers that walk it.
  EXPECT_FALSE(converted.parent->parent->parent);
}

TEST(HoverText, EachContentsShape) {
  struct Case {
    const char* answer;
    const char* text;
  };
  // List entries are joined by a "---" line, and a language with a value becomes a fenced block.
  // Markdown and plain text keep their value as it is, and the range is ignored. One string uses
  // the delimiter j because its JSON contains a closing parenthesis followed by a quote, which
  // would otherwise end the literal.
  for (const auto& c : {
           Case{R"({"contents":"plain"})", "plain"},
           Case{R"({"contents":["one","two"]})", "one\n---\ntwo"},
           Case{R"({"contents":[]})", ""},
           Case{R"j({"contents":{"language":"c","value":"int f(void)"}})j", "```c\nint f(void)\n```"},
           Case{R"({"contents":["a",{"language":"py","value":"x"}]})", "a\n---\n```py\nx\n```"},
           Case{R"({"contents":{"kind":"markdown","value":"**b**"},"range":{"start":{"line":0,"character":0},)"
                R"("end":{"line":0,"character":1}}})",
                "**b**"},
           Case{R"({"contents":{"kind":"plaintext","value":"p"}})", "p"},
       }) {
    auto text = hover_text(read<types::Hover>(c.answer));
    ASSERT_TRUE(text) << c.answer;
    EXPECT_EQ(*text, c.text) << c.answer;
  }
  // No hover at all is a success with empty text, not an error.
  EXPECT_EQ(hover_text(std::nullopt).value(), "");
  // Reading the hover accepts the 7, and the error only comes from hover_text. One entry of the
  // wrong type fails the whole answer, so the valid "a" is not returned on its own.
  auto bad = hover_text(read<types::Hover>(R"({"contents":["a",7]})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), LspError::Kind::Json);
}

}  // namespace
}  // namespace larkspindle::lsp::tools
