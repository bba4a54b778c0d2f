// The hierarchy tools over a scripted server: items written so that they read back, the protocol
// item rebuilt from a passed-back item (kind number, the server's selection range, else the range,
// data even when null), the calls' two keys, and the reader's faults.
#include <gtest/gtest.h>

#include "mcp/lsp_tools/tool_bridge.hpp"

namespace larkspindle::mcp::lsp_tools {
namespace {

using nlohmann::json;
using testing::Bridge;

// Each range is kept twice: the text is spliced into expected answers that are compared character
// by character, while the parsed form is compared by value. Dumping the parsed form would not do
// for the first use, because nlohmann::json sorts its keys and would write "end" before "start".
// The inner and outer ranges differ, so a request shows which of the two it was built from.
const std::string kInnerText = R"({"start":{"line":1,"character":4},"end":{"line":1,"character":5}})";
const json kInner = json::parse(kInnerText);
const std::string kOuterText = R"({"start":{"line":1,"character":0},"end":{"line":6,"character":1}})";
const json kOuter = json::parse(kOuterText);

// Keys in extra are added to the item or replace its defaults, so {"data", nullptr} gives an item
// whose data is present but null, unlike one with no data at all.
json server_item(std::string name, int kind, json extra = json::object()) {
  json item = {{"name", name},
               {"kind", kind},
               {"uri", "file:///w/lib%20x.c"},
               {"range", kOuter},
               {"selectionRange", kInner},
               {"detail", "int f(void)"}};
  item.update(extra);
  return item;
}

// The answer's text is itself a JSON document held in a string, hence the second parse; at()
// throws when the answer has no text.
json parsed(const json& answer) { return json::parse(answer.at("text").get<std::string>()); }

TEST(LspHierarchyTools, ItemsReadBackAndWalk) {
  const json answers = {
      {"textDocument/prepareCallHierarchy",
       {server_item("f", 12, {{"data", {{"id", 1}}}}), server_item("g", 27, {{"tags", {1}}})}},
      {"textDocument/prepareTypeHierarchy", {server_item("Shape", 5, {{"data", nullptr}})}},
      {"callHierarchy/incomingCalls", {{{"from", server_item("main", 12)}, {"fromRanges", {kInner, kInner}}}}},
      {"callHierarchy/outgoingCalls", {{{"to", server_item("g", 12)}, {"fromRanges", json::array()}}}},
      {"typeHierarchy/subtypes", {server_item("Circle", 5, {{"data", "c"}})}},
      {"typeHierarchy/supertypes", nullptr}};
  Bridge bridge(json::object(), answers);

  const auto prepared = bridge.at("get_call_hierarchy", {{"line", 1}, {"character", 4}});
  // Comparing raw text also pins the key order. The URI's %20 comes back as a space, detail and
  // tags are dropped, and a missing container or data is written as null. Kind 27 lies past the
  // protocol's last named kind, 26, so its number is kept in the text.
  EXPECT_EQ(prepared["text"],
            R"({"items":[{"name":"f","kind":"Function","location":{"file_path":"/w/lib x.c","range":)" + kOuterText +
                R"(},"container_name":null,"data":{"id":1},"selection_range":)" + kInnerText + "}," +
                R"j({"name":"g","kind":"SymbolKind(27)","location":{"file_path":"/w/lib x.c","range":)j" + kOuterText +
                R"(},"container_name":null,"data":null,"selection_range":)" + kInnerText + "}]}");
  EXPECT_EQ(bridge.sent("textDocument/prepareCallHierarchy").at(0)["position"], (json{{"line", 1}, {"character", 4}}));

  // The returned items go back as they came, but for the file, which must be one the bridge serves.
  auto items = parsed(prepared)["items"];
  for (auto& item : items) item["location"]["file_path"] = bridge.file.string();
  const auto incoming = parsed(bridge.call("get_incoming_calls", json{{"item", items[0]}}));
  EXPECT_EQ(incoming["calls"].size(), 1u);
  EXPECT_EQ(incoming["calls"][0]["from"]["name"], "main");
  // Equal ranges are not merged: two go in and two come out.
  EXPECT_EQ(incoming["calls"][0]["from_ranges"], (json{kInner, kInner}));
  EXPECT_EQ(bridge.call("get_outgoing_calls", json{{"item", items[1]}})["text"],
            R"({"calls":[{"to":{"name":"g","kind":"Function","location":{"file_path":"/w/lib x.c","range":)" +
                kOuterText + R"(},"container_name":null,"data":null,"selection_range":)" + kInnerText +
                R"(},"from_ranges":[]}]})");
  // An item without a selection range is looked up at its range.
  auto bare = items[0];
  // The call tools accept an item without these three keys, and the lower-case kind still has to
  // give 12.
  bare.erase("data");
  bare.erase("container_name");
  bare.erase("selection_range");
  bare["kind"] = "function";
  bridge.call("get_incoming_calls", json{{"item", bare}});

  const std::string uri = "file://" + bridge.file.string();
  const auto incoming_sent = bridge.sent("callHierarchy/incomingCalls");
  // Requests are listed in the order sent: the full item first, then the bare one. The size must
  // hold before either is indexed.
  ASSERT_EQ(incoming_sent.size(), 2u);
  // Equality over the whole of the parameters shows that container_name and the location object
  // are not sent on.
  EXPECT_EQ(incoming_sent[0], (json{{"item",
                                     {{"name", "f"},
                                      {"kind", 12},
                                      {"uri", uri},
                                      {"range", kOuter},
                                      {"selectionRange", kInner},
                                      {"data", {{"id", 1}}}}}}));
  EXPECT_EQ(incoming_sent[1]["item"]["kind"], 12);
  EXPECT_EQ(incoming_sent[1]["item"]["selectionRange"], kOuter);
  // The key is tested first because a const json must not be indexed with a key it lacks.
  EXPECT_TRUE(incoming_sent[1]["item"].contains("data") && incoming_sent[1]["item"]["data"].is_null());
  // The number inside the text is not read back; a kind that is not recognised goes out as 13.
  EXPECT_EQ(bridge.sent("callHierarchy/outgoingCalls").at(0)["item"]["kind"], 13);  // "SymbolKind(27)"

  auto types = parsed(bridge.at("get_type_hierarchy"))["items"];
  ASSERT_EQ(types.size(), 1u);
  // Type items leave this key out, where call items write it as null.
  EXPECT_FALSE(types[0].contains("container_name"));
  types[0]["location"]["file_path"] = bridge.file.string();
  EXPECT_EQ(parsed(bridge.call("get_subtypes", json{{"item", types[0]}}))["subtypes"][0]["data"], "c");
  // The scripted null reply becomes an empty list, not an error.
  EXPECT_EQ(bridge.call("get_supertypes", json{{"item", types[0]}})["text"], R"({"supertypes":[]})");
  // Letter case is not ignored altogether: "Class" and "class" both give 5, but "CLASS" falls back
  // to 13.
  for (const auto& [kind, number] : {std::pair{"Class", 5}, {"class", 5}, {"CLASS", 13}}) {
    types[0]["kind"] = kind;
    // The unknown key beside the item does not stop the call. back() then picks this round's
    // request, since earlier ones stay in the list.
    bridge.call("get_supertypes", json{{"item", types[0]}, {"extra", true}});
    EXPECT_EQ(bridge.sent("typeHierarchy/supertypes").back()["item"]["kind"], number) << kind;
  }
  EXPECT_EQ(bridge.sent("typeHierarchy/subtypes").at(0)["item"]["data"], nullptr);
  EXPECT_EQ(bridge.sent("typeHierarchy/subtypes").at(0)["item"]["selectionRange"], kInner);
}

TEST(LspHierarchyTools, UnreadableItemsFailBeforeAnyRequest) {
  Bridge bridge(json::object());
  const json item = {
      {"name", "f"}, {"kind", "Function"}, {"location", {{"file_path", bridge.file.string()}, {"range", kOuter}}}};
  auto without_kind = item;
  without_kind.erase("kind");
  auto out_of_range = item;
  // This is 2^32, one more than an unsigned 32-bit line number can hold.
  out_of_range["location"]["range"]["end"]["line"] = 4294967296;
  struct Case {
    std::string_view tool;
    std::optional<json> item;
    std::string error;
  };
  // The same item serves both families: it is complete for the call tools, but the type tools
  // insist on a data key, even if its value is null as in Shape above.
  for (const auto& [tool, given, error] :
       {Case{"get_incoming_calls", std::nullopt, "Invalid item: invalid type: null, expected struct CallHierarchyItem"},
        Case{"get_outgoing_calls", without_kind, "Invalid item: missing field `kind`"},
        Case{"get_subtypes", item, "Invalid item: missing field `data`"},
        Case{"get_supertypes", std::nullopt, "Invalid item: invalid type: null, expected struct TypeHierarchyItem"}}) {
    json arguments = json::object();
    // Without a given item the key is left out entirely, and the reader reports that as null.
    if (given) arguments["item"] = *given;
    EXPECT_EQ(bridge.call(tool, arguments)["error"], error) << tool;
  }
  // rfind with position 0 can match only at the start, so a result of 0 means the error begins
  // with this text; the rest of the message is left open.
  EXPECT_EQ(bridge.call("get_incoming_calls", json{{"item", "f"}})["error"].get<std::string>().rfind(
                "Invalid item: invalid type: string", 0),
            0u);
  EXPECT_EQ(bridge.call("get_incoming_calls", json{{"item", out_of_range}})["error"].get<std::string>().rfind(
                "Invalid item: invalid value:", 0),
            0u);
  // Covers the absent, the string and the out-of-range item, the last of which fails deep inside
  // its range.
  EXPECT_TRUE(bridge.sent("callHierarchy/incomingCalls").empty());
}

}  // namespace
}  // namespace larkspindle::mcp::lsp_tools
