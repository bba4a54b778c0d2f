// The tool records' one JSON form: key order, nulls for absent values, the pair form of workspace
// edits, and the strict readers of the records clients pass back.
#include "lsp/results/records.hpp"

#include <gtest/gtest.h>

namespace larkspindle::lsp::tools {
namespace {

// The range is always one line, characters 2 to 7, so only the path and line vary. The expected
// strings below spell those two numbers out and must change with them.
Location location(std::string path, std::uint32_t line) { return {std::move(path), {{line, 2}, {line, 7}}}; }

// Compares the dumped text instead of parsed values, because equality of two parsed objects would
// not notice a change in key order.
TEST(ToolRecords, WriteKeepsDeclaredOrderAndWritesAbsentAsNull) {
  const Symbol symbol{"main", "Function", location("/src/a.c", 3), std::nullopt};
  EXPECT_EQ(to_json(symbol).dump(),
            R"({"name":"main","kind":"Function","location":{"file_path":"/src/a.c","range":)"
            R"({"start":{"line":3,"character":2},"end":{"line":3,"character":7}}},"container_name":null})");

  // Each empty brace leaves its field unset, and an unset `data` is a null JSON value, so all five
  // fields after the label come out as null instead of being dropped.
  EXPECT_EQ(to_json(Completion{"printf", {}, {}, {}, {}, {}}).dump(),
            R"({"label":"printf","kind":null,"detail":null,"documentation":null,"insert_text":null,"data":null})");

  // The server's data keeps its keys in ascending order inside the ordered record.
  const CallHierarchyItem item{"f", "Function", location("/a.c", 1), std::nullopt, Json{{"z", 1}, {"a", 2}}, std::nullopt};
  // `selection_range` comes after `data` here, the same order in which the array form lists its
  // elements.
  EXPECT_EQ(to_json(item).dump(),
            R"({"name":"f","kind":"Function","location":{"file_path":"/a.c","range":{"start":{"line":1,)"
            R"("character":2},"end":{"line":1,"character":7}}},"container_name":null,"data":{"a":2,"z":1},)"
            R"("selection_range":null})");
}

TEST(ToolRecords, WorkspaceEditIsAListOfPathEditPairs) {
  const TextEdit edit{{{0, 0}, {0, 3}}, "new"};
  // The paths are given in descending order with one and two edits, so a writer that sorted by
  // path or mixed up the pairs would fail below.
  const CodeAction action{"Fix", "quickfix", WorkspaceEdit{{{"/b.c", {edit}}, {"/a.c", {edit, edit}}}}, std::nullopt,
                          nullptr};
  const auto written = to_json(action);
  ASSERT_TRUE(written["edit"]["changes"].is_array());
  ASSERT_EQ(written["edit"]["changes"].size(), 2u);
  EXPECT_EQ(written["edit"]["changes"][0][0], "/b.c");  // list order, not sorted by path
  EXPECT_EQ(written["edit"]["changes"][1][1].size(), 2u);
  EXPECT_EQ(to_json(CodeAction{"Nothing", {}, {}, {}, nullptr}).dump(),
            R"({"title":"Nothing","kind":null,"edit":null,"command":null,"data":null})");

  // Read back from its own form; an object keyed by path is a type error.
  auto read = from_json<CodeAction>(Json::parse(written.dump()));
  ASSERT_TRUE(read) << read.error();
  // Equality of the whole record also covers the unset command and null data: both are written as
  // null and must come back as they were.
  EXPECT_EQ(*read, action);
  // Only `changes` is at fault here: `kind`, `command` and `data` are left out too, yet the error
  // does not mention them.
  auto keyed = from_json<CodeAction>(Json::parse(R"({"title":"t","edit":{"changes":{"/a.c":[]}}})"));
  ASSERT_FALSE(keyed);
  EXPECT_EQ(keyed.error(), "invalid type: map, expected a sequence");
}

TEST(ToolRecords, SelectionRangeChainIsNested) {
  // Three ranges from the inside out: 1:1-1:2, then 1:0-1:9, then 0:0-5:0. Each one owns its
  // parent through a unique_ptr.
  SelectionRange inner({{1, 1}, {1, 2}},
                       std::make_unique<SelectionRange>(
                           Range{{1, 0}, {1, 9}}, std::make_unique<SelectionRange>(Range{{0, 0}, {5, 0}}, nullptr)));
  const auto copy = inner;  // copies own their chain
  const auto written = to_json(copy);
  EXPECT_EQ(written["parent"]["range"]["end"]["character"], 9);
  // Three steps up from the innermost range is the missing parent of the outermost. It has to be
  // written as null, since indexing a const JSON object by a key it lacks is not allowed.
  EXPECT_TRUE(written["parent"]["parent"]["parent"].is_null());
  EXPECT_EQ(written["parent"]["parent"]["range"]["end"]["line"], 5);
}

TEST(ToolRecords, PassedBackItemsReadWithTheirRules) {
  const auto item = [](std::string_view text) { return from_json<CallHierarchyItem>(Json::parse(text)); };
  // This is a bare `"location":{...}` member without outer braces, so each use has to supply the
  // comma before it and the closing brace.
  const std::string location_text = R"("location":{"file_path":"/a.c","range":{"start":{"line":1,"character":2},)"
                                    R"("end":{"line":1,"character":7}}})";

  // Leaves out `data` and `container_name` and adds the unknown key `note`. The unknown key is
  // ignored, and the absent ones read as JSON null and as no value.
  auto without_data = item(R"({"name":"f","kind":"Function",)" + location_text + R"(,"note":"mine"})");
  ASSERT_TRUE(without_data) << without_data.error();
  EXPECT_TRUE(without_data->data.is_null());
  EXPECT_FALSE(without_data->container_name);

  auto null_container = item(R"({"name":"f","kind":"Function","container_name":null,)" + location_text + "}");
  ASSERT_TRUE(null_container);
  EXPECT_FALSE(null_container->container_name);

  // `kind` has no empty form, so leaving it out is an error that names the field.
  auto without_kind = item(R"({"name":"f",)" + location_text + "}");
  ASSERT_FALSE(without_kind);
  EXPECT_EQ(without_kind.error(), "missing field `kind`");

  // Unlike a call hierarchy item, a type hierarchy item must carry the `data` key. The next check
  // shows that null is an accepted value for it, so the rule is about presence.
  auto type_item = from_json<TypeHierarchyItem>(Json::parse(R"({"name":"T","kind":"Class",)" + location_text + "}"));
  ASSERT_FALSE(type_item);
  EXPECT_EQ(type_item.error(), "missing field `data`");
  EXPECT_TRUE(
      from_json<TypeHierarchyItem>(Json::parse(R"({"name":"T","kind":"Class","data":null,)" + location_text + "}")));

  auto label_only = from_json<Completion>(Json::parse(R"({"label":"x"})"));
  ASSERT_TRUE(label_only);
  EXPECT_EQ(*label_only, (Completion{"x", {}, {}, {}, {}, {}}));
  auto number_label = from_json<Completion>(Json::parse(R"({"label":5})"));
  ASSERT_FALSE(number_label);
  EXPECT_EQ(number_label.error(), "invalid type: integer `5`, expected a string");
  auto no_title = from_json<CodeAction>(Json::parse(R"({"kind":"quickfix"})"));
  ASSERT_FALSE(no_title);
  EXPECT_EQ(no_title.error(), "missing field `title`");
}

TEST(ToolRecords, ArrayFormIsReadInFieldOrder) {
  // Five elements fill label to insert text by position. The sixth, `data`, is left off and reads
  // as null.
  auto completion = from_json<Completion>(Json::parse(R"(["x","Function",null,"doc",null])"));
  ASSERT_TRUE(completion);
  EXPECT_EQ(*completion, (Completion{"x", "Function", {}, "doc", {}, {}}));
  // The server's data, when there is one, is the sixth element.
  auto with_data = from_json<Completion>(Json::parse(R"(["x",null,null,null,null,{"file":"/a.ts"}])"));
  ASSERT_TRUE(with_data);
  EXPECT_EQ(with_data->data, (Json{{"file", "/a.ts"}}));
  // The object form accepts a label alone, but the array form does not: nulls must hold the places
  // of the middle fields, and only the end may be left off.
  auto short_array = from_json<Completion>(Json::parse(R"(["x"])"));
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error(), "invalid length 1, expected struct Completion with 6 elements");
  // Every last field that may be missing may be left off: a hierarchy item's data and selection range.
  const std::string location = R"({"file_path":"/a.c","range":{"start":{"line":1,"character":2},)"
                               R"("end":{"line":1,"character":7}}})";
  const std::string range = R"({"start":{"line":1,"character":3},"end":{"line":1,"character":4}})";
  // Each tail follows name, kind and location, giving 3, 4, 5, 6 and 7 elements. Three is too few
  // because the container name needs its place, and seven is one too many.
  for (const auto& [tail, read] : {std::pair<std::string, bool>{"", false},
                                   {",null", true},
                                   {",null,{\"id\":1}", true},
                                   {",null,null," + range, true},
                                   {",null,null," + range + ",1", false}}) {
    const auto hierarchy_item =
        from_json<CallHierarchyItem>(Json::parse(R"(["f","Function",)" + location + tail + "]"));
    EXPECT_EQ(hierarchy_item.has_value(), read) << tail;
    if (!read) {
      // A result of 0 from `rfind` with start 0 means the text begins with the prefix. Only the
      // two fixed ends are compared, as the length between them depends on the case.
      EXPECT_EQ(hierarchy_item.error().rfind("invalid length ", 0), 0u) << hierarchy_item.error();
      EXPECT_TRUE(hierarchy_item.error().ends_with("expected struct CallHierarchyItem with 6 elements"));
    }
  }
  EXPECT_EQ(from_json<CallHierarchyItem>(Json::parse(R"(["f","Function",)" + location + ",null,null," + range + "]"))
                ->selection_range,
            (Range{{1, 3}, {1, 4}}));
  auto position = from_json<Position2D>(Json::parse("[4,9]"));
  ASSERT_TRUE(position);
  EXPECT_EQ(*position, (Position2D{4, 9}));
}

TEST(ToolRecords, PositionNumbersMustBeUnsigned32) {
  struct Case {
    const char* text;
    bool ok;
  };
  // 4294967295 is the largest 32-bit value and passes; one more fails. The unknown key `x` is
  // ignored in an object, but a third array element is an error, as there is no field for it.
  for (const auto& c :
       {Case{R"({"line":0,"character":4294967295,"x":1})", true}, Case{R"({"line":-1,"character":0})", false},
        Case{R"({"line":1,"character":2.5})", false}, Case{R"({"line":4294967296,"character":0})", false},
        Case{R"({"line":"1","character":0})", false}, Case{R"({"line":1})", false}, Case{"[1,2,3]", false},
        Case{"7", false}}) {
    EXPECT_EQ(from_json<Position2D>(Json::parse(c.text)).has_value(), c.ok) << c.text;
  }
  // Here -1 is an invalid value. The reader of server answers words the same fault as an invalid
  // type, so the two texts are not interchangeable.
  EXPECT_EQ(from_json<Position2D>(Json::parse(R"({"line":-1,"character":0})")).error(),
            "invalid value: integer `-1`, expected u32");
}

TEST(ToolRecords, PagesCutByOffsetAndLimit) {
  const std::vector<int> five = {1, 2, 3, 4, 5};
  struct Case {
    std::uint32_t offset, limit;
    std::vector<int> page;
    bool has_more;
  };
  // Offset 2 with limit 2 ends at 4 of 5, so more remain; offset 3 ends exactly at 5, so none do.
  // An offset past the end gives an empty page with no more, while limit 0 gives an empty page
  // with more.
  for (const auto& c : {Case{2, 2, {3, 4}, true}, Case{3, 2, {4, 5}, false}, Case{10, 2, {}, false},
                        Case{0, 0, {}, true}, Case{1, 4294967295u, {2, 3, 4, 5}, true}}) {
    const auto [page, info] = paginate(five, c.offset, c.limit);
    EXPECT_EQ(page, c.page) << c.offset << "/" << c.limit;
    // The info repeats the requested offset unchanged, even 10 for a list of five, next to the
    // total.
    EXPECT_EQ(info, (PaginationInfo{5, c.offset, c.has_more})) << c.offset << "/" << c.limit;
  }
}

}  // namespace
}  // namespace larkspindle::lsp::tools
