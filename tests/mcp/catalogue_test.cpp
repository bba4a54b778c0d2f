// The listed tools: their counts, order, routing sets and the schema facts clients rely on.
#include <gtest/gtest.h>

#include <set>
#include <string_view>
#include <vector>

#include "mcp/core_module/core_module.hpp"
#include "mcp/core_module/core_tools.hpp"
#include "mcp/core_module/tool_bodies.hpp"
#include "mcp/lsp_tools/frame.hpp"
#include "mcp/unified_server/catalogues.hpp"
#include "mcp/unified_server/server.hpp"

namespace larkspindle::mcp {
namespace {

using nlohmann::json;

// The counts clients are told of (the `initialize` instructions and the golden listing); the one
// place they are written.
constexpr std::size_t kCoreTools = 32;
constexpr std::size_t kLspTools = 38;
constexpr std::size_t kArchitectureTools = 5;
// 32 + 38 + 5 = 75. The sums also serve as positions: core tools are at 0 to 31, LSP tools at 32
// to 69 and architecture tools at 70 to 74.
constexpr std::size_t kTools = kCoreTools + kLspTools + kArchitectureTools;

// Goes through the server's JSON text and parses it again, so the tests see what a client would
// receive. The server is built on a null pointer, as only its listing is asked for.
json listing() {
  UnifiedMcpServer server(nullptr);
  return json::parse(server.list_tools()).at("tools");
}

json schema_of(const json& tools, std::string_view name) {
  for (const auto& tool : tools) {
    if (tool.at("name") == name) return tool.at("inputSchema");
  }
  // Records a failure without ending the test; the caller goes on with a null value.
  ADD_FAILURE() << "no tool " << name;
  return {};
}

// The text is compact JSON with the keys of each object in sorted order, so tests can compare it
// character by character. The tool must have a schema, since the pointer is followed unchecked.
std::string written(const protocol::ToolDefinition& tool) { return tool.input_schema->dump(); }

// Returns a reference into the storage behind the span, so it is valid only as long as that
// storage. An unknown name throws, because there is no element to refer to.
const protocol::ToolDefinition& find(std::span<const protocol::ToolDefinition> tools, std::string_view name) {
  for (const auto& tool : tools) {
    if (tool.name == name) return tool;
  }
  throw std::runtime_error("no tool");
}

TEST(CatalogueTest, ListsCoreThenLspThenArchitectureToolsWithDistinctNames) {
  const json tools = listing();
  // Must end the test on a mismatch, as the fixed positions used below would otherwise reach past
  // the end.
  ASSERT_EQ(tools.size(), kTools);
  // Written as a plain number so that a changed part does not pass unnoticed through the sum.
  EXPECT_EQ(kTools, 75u);
  EXPECT_EQ(tool_count(), kTools);
  EXPECT_EQ(core_tools().size(), kCoreTools);
  EXPECT_EQ(tool_list().size(), kLspTools);
  EXPECT_EQ(arch_tool_list().size(), kArchitectureTools);
  std::set<std::string> names;
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const auto& tool = tools[i];
    EXPECT_EQ(tool.size(), 3u) << tool.dump();  // name, description, inputSchema and nothing else
    names.insert(tool.at("name").get<std::string>());
    const auto family = tool_family(tool.at("name").get<std::string>());
    // A listed tool that no family claims could not be routed; the check also guards the
    // dereference that follows.
    ASSERT_TRUE(family) << tool.at("name");
    EXPECT_EQ(*family, i < kCoreTools               ? ToolFamily::core
                       : i < kCoreTools + kLspTools ? ToolFamily::lsp
                                                    : ToolFamily::architecture)
        << i;
  }
  // A set drops duplicates, so it reaches the full count only if no two tools share a name.
  EXPECT_EQ(names.size(), kTools);
  EXPECT_EQ(tools[0]["name"], "scan_codebase");
  EXPECT_EQ(tools[8]["name"], "cancel_analysis");
  EXPECT_EQ(tools[13]["name"], "generate_embeddings");
  // From here on the first and last tool on each side of a family boundary are pinned, so a tool
  // added at the end of one family shows up at once.
  EXPECT_EQ(tools[kCoreTools - 1]["name"], "get_watch_status");
  EXPECT_EQ(tools[kCoreTools]["name"], "get_hover");
  EXPECT_EQ(tools[kCoreTools + kLspTools - 1]["name"], "restart_server");
  EXPECT_EQ(tools[kCoreTools + kLspTools]["name"], "lsp_arch_detect");
  EXPECT_EQ(tools[kTools - 1]["name"], "lsp_arch_setup");
}

TEST(CatalogueTest, RoutingIsExactAndCaseSensitive) {
  EXPECT_FALSE(tool_family("Health_Check"));
  // The trailing space is part of the name; nothing is trimmed before the lookup.
  EXPECT_FALSE(tool_family("health_check "));
  EXPECT_FALSE(tool_family(""));
}

TEST(CatalogueTest, CoreSchemasAreSharedAcrossListingsAndWrittenWithSortedKeys) {
  // Compares addresses, not contents: two calls must give the same array rather than build a new
  // one.
  EXPECT_EQ(core_tools().data(), core_tools().data());
  EXPECT_EQ(core_tools()[0].input_schema, core_tools()[0].input_schema);
  const auto core = core_tools();
  // The full text pins the key order as well: "description" comes before "type", and job_id,
  // timeout and wait are in alphabetical order.
  EXPECT_EQ(written(find(core, "get_analysis_progress")),
            R"js({"properties":{"job_id":{"description":"ID of the analysis job","type":"string"},)js"
            R"js("timeout":{"description":"Timeout in seconds when waiting (default: 30)","type":"number"},)js"
            R"js("wait":{"description":"Whether to wait for completion (default: false)","type":"boolean"}},)js"
            R"js("required":["job_id"],"type":"object"})js");
  const json note = *find(core, "add_context_note").input_schema;
  std::vector<std::string> keys;
  // Iteration follows the sorted order of the object, so the expected list is alphabetical and not
  // the order in which the properties were declared.
  for (const auto& [key, value] : note["properties"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"author", "content", "note_type", "priority", "related_concepts",
                                            "related_entities", "summary", "tags", "title"}));
  // Arrays are not sorted, so "required" keeps its declared order, with note_type ahead of title
  // and content.
  EXPECT_EQ(note["required"], json({"note_type", "title", "content"}));
  EXPECT_EQ(note["properties"]["related_concepts"]["items"]["required"], json({"concept_type", "concept_name"}));
  EXPECT_EQ(note["properties"]["related_entities"]["items"]["required"], json({"entity_type"}));
  EXPECT_FALSE(note["properties"]["related_entities"]["items"].contains("description"));
  // The keys the body reads a link by are those the schema lists.
  const auto listed = [&](const char* links, std::span<const std::string_view> keys, std::size_t required) {
    const json& items = note["properties"][links]["items"];
    // Properties are compared as sets, since the schema's sorted order need not be that of the key
    // list.
    std::set<std::string> properties, read(keys.begin(), keys.end());
    for (const auto& [key, value] : items["properties"].items()) properties.insert(key);
    EXPECT_EQ(properties, read) << links;
    // The required keys must come first in the key list: with a count of 2, the first two concept
    // keys have to be concept_type and concept_name. The count must not exceed the length of the
    // list.
    EXPECT_EQ(items["required"], json(std::vector<std::string>(keys.begin(), keys.begin() + required))) << links;
  };
  listed("related_entities", kEntityLinkKeys, kEntityLinkRequired);
  listed("related_concepts", kConceptLinkKeys, kConceptLinkRequired);
  // The values the bodies take are those the schemas list.
  const auto values = [](std::span<const std::string_view> names) {
    // The result is a JSON array, so the comparisons below check the order of the enum values as
    // well as the values.
    return json(std::vector<std::string>(names.begin(), names.end()));
  };
  const json search = *find(core, "search_context").input_schema;
  EXPECT_EQ(note["properties"]["note_type"]["enum"], values(context_graph::note_type_names()));
  EXPECT_EQ(search["properties"]["note_type"]["enum"], values(context_graph::note_type_names()));
  EXPECT_EQ(search["properties"]["status"]["enum"], values(context_graph::note_status_names()));
  EXPECT_EQ(search["properties"]["search_type"]["enum"], values(note_search_types()));
}

TEST(CatalogueTest, CoreSchemaConstraintsAsWritten) {
  const auto core = core_tools();
  // Searches the written text, where 1.0 and 0.0 keep their decimal point; comparing parsed
  // numbers would not tell 1.0 from 1.
  EXPECT_NE(written(find(core, "find_dead_code")).find(R"("maximum":1.0,"minimum":0.0,"type":"number")"),
            std::string::npos);
  int with_required = 0, with_default = 0;
  for (const auto& tool : core) {
    const json& schema = *tool.input_schema;
    // Core tools without required arguments may leave the key out, so its presence is what gets
    // counted.
    with_required += schema.contains("required") ? 1 : 0;
    for (const auto& [name, property] : schema["properties"].items()) {
      // Core schemas describe numbers as "number", while the LSP schemas checked further down use
      // "integer".
      EXPECT_NE(property["type"], "integer") << tool.name << "." << name;
      EXPECT_TRUE(property.contains("description")) << tool.name << "." << name;
      if (property.contains("default")) {
        ++with_default;
        // The only default a core schema may state is the current directory.
        EXPECT_EQ(property["default"], ".") << tool.name;
      }
    }
  }
  // These counts change when a tool gains its first required argument or a property gains a
  // default, so such a change has to be made here too.
  EXPECT_EQ(with_required, 21);
  EXPECT_EQ(with_default, 3);
  // rfind with a start position of 0 can match only at the beginning, so this tests for a prefix
  // and leaves the rest of the schema open.
  EXPECT_EQ(written(find(core, "analyze_code"))
                .rfind(R"({"properties":{"analysis_type":{"description":"Type of analysis to run","enum":["dead_code",)"
                       R"("complexity","cross_reference","call_graph","code_smells","cross_file","clones","all"],)"
                       R"("type":"string"},"path":{"default":".",)",
                       0),
            0u);
  // A tool without arguments has an empty "properties" object and no "required" key at all.
  for (const auto* name : {"health_check", "get_context_statistics", "stop_watching", "get_watch_status"}) {
    EXPECT_EQ(written(find(core, name)), R"({"properties":{},"type":"object"})") << name;
  }
}

TEST(CatalogueTest, LspSchemaShapes) {
  const json tools = listing();
  const json position = schema_of(tools, "get_hover");
  // The position tools keep an empty "required" array, unlike get_project_symbols below, which has
  // no such key. Both forms are pinned.
  EXPECT_EQ(position["required"], json::array());
  EXPECT_EQ(position["properties"].size(), 5u);
  EXPECT_EQ(position["properties"]["line"]["type"], "integer");
  // The ellipsis and the dash are not ASCII, so this also shows that they survive being written to
  // JSON and parsed again.
  EXPECT_NE(position["properties"]["name"]["description"].get<std::string>().find("method, \u2026) \u2014 use"),
            std::string::npos);
  EXPECT_EQ(schema_of(tools, "get_references")["properties"]["include_declaration"], json({{"type", "boolean"}}));
  // "required" runs from the start position to the end position, while the properties beside it
  // are sorted by name.
  EXPECT_EQ(schema_of(tools, "get_code_actions").dump(),
            R"({"properties":{"end_character":{"type":"integer"},"end_line":{"type":"integer"},)"
            R"("file_path":{"type":"string"},"start_character":{"type":"integer"},"start_line":{"type":"integer"}},)"
            R"("required":["file_path","start_line","start_character","end_line","end_character"],"type":"object"})");
  EXPECT_EQ(schema_of(tools, "get_server_status").dump(), R"({"properties":{},"type":"object"})");
  EXPECT_FALSE(schema_of(tools, "get_project_symbols").contains("required"));
  EXPECT_EQ(schema_of(tools, "get_project_symbols")["properties"]["limit"].dump(),
            R"({"default":50,"type":"integer"})");
  EXPECT_EQ(schema_of(tools, "get_project_files").dump(),
            R"({"properties":{"limit":{"default":100,"type":"integer"},"offset":{"default":0,"type":"integer"},)"
            R"("project_name":{"type":"string"}},"required":["project_name"],"type":"object"})");
  // Only the new name is required by the schema; the arguments that say where the symbol is remain
  // optional there.
  EXPECT_EQ(schema_of(tools, "rename_symbol")["required"], json({"new_name"}));
  EXPECT_FALSE(schema_of(tools, "rename_symbol")["properties"]["line"].contains("description"));
  EXPECT_EQ(
      schema_of(tools, "lsp_arch_batch_check").dump(),
      R"({"properties":{"server_ids":{"items":{"type":"string"},"type":"array"}},"required":["server_ids"],"type":"object"})");
  EXPECT_EQ(schema_of(tools, "lsp_arch_status").dump(), R"({"properties":{},"type":"object"})");
}

TEST(CatalogueTest, PositionSchemaExtras) {
  const auto base = position_schema(json::object());
  // An extra that is null, a string or an empty object adds nothing and is no error.
  for (const json& nothing : {json(nullptr), json("text"), json::object()}) EXPECT_EQ(position_schema(nothing), base);
  // An extra with the name of a base property replaces that property whole, so the count stays at
  // five and the others are unchanged.
  const auto replaced = position_schema({{"file_path", {{"type", "integer"}}}});
  EXPECT_EQ(replaced["properties"]["file_path"], json({{"type", "integer"}}));
  EXPECT_EQ(replaced["properties"]["name"], base["properties"]["name"]);
  EXPECT_EQ(replaced["properties"].size(), 5u);
}

TEST(CatalogueTest, EveryListedCoreToolHasABodyAndNoOtherNameHasOne) {
  // Compares function addresses, so a name tied to the wrong body fails even if that body exists.
  EXPECT_EQ(core_tool_body("scan_codebase"), &scan_codebase);
  EXPECT_EQ(core_tool_body("health_check"), &health_check);
  EXPECT_EQ(core_tool_body("cancel_analysis"), &cancel_analysis);
  EXPECT_EQ(core_tool_body("generate_embeddings"), &generate_embeddings);
  // The name of an LSP tool is known to the server but has no core body, so the lookup returns
  // null.
  EXPECT_FALSE(core_tool_body("get_hover"));
  EXPECT_FALSE(core_tool_body("Health_Check"));
  std::set<CoreToolBody*> bodies;
  for (const auto& tool : core_tools()) {
    EXPECT_TRUE(core_tool_body(tool.name)) << tool.name;
    bodies.insert(core_tool_body(tool.name));
  }
  EXPECT_EQ(bodies.size(), kCoreTools);  // no two names share a body
}

// The list the bodies are declared from (and the fuzz harness stands in for) is the rows' bodies.
TEST(CatalogueTest, TheListOfBodiesIsTheRowsBodies) {
  std::set<CoreToolBody*> listed;
// Run for one entry of the list: the name serves both as the text to look up and as the function
// whose address is expected, so a tool and its body must be spelled alike.
#define LARKSPINDLE_CHECK_LISTED(name)                                 \
  EXPECT_EQ(core_tool_body(#name), &name) << #name " has no row of that name"; \
  listed.insert(&name);
  // Expands the macro for the entries of the list. Each one must be found in the table under its
  // own name, so equal sizes at the end mean that no table row is left out of the list.
  LARKSPINDLE_CORE_TOOL_BODIES(LARKSPINDLE_CHECK_LISTED)
#undef LARKSPINDLE_CHECK_LISTED
  EXPECT_EQ(listed.size(), core_tools().size());
}

// The listing routes a name to the LSP handler, which finds its body in the frame's table.
TEST(CatalogueTest, EveryListedLspToolHasAFrameRowInListingOrder) {
  // Vectors are compared rather than sets, so the two tables must agree in order and length, not
  // only in names.
  std::vector<std::string_view> listed;
  for (const auto& tool : tool_list()) listed.push_back(tool.name);
  std::vector<std::string_view> rows;
  for (const auto& tool : lsp_tools::lsp_tool_table()) rows.push_back(tool.name);
  EXPECT_EQ(listed, rows);
}

}  // namespace
}  // namespace larkspindle::mcp
