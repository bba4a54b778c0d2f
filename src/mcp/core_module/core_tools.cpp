/*
 * Keeps one table of the core tools and serves two views of it: the definitions a client is shown,
 * and a map from a tool's name to the body that runs. Both views are derived from the same rows,
 * so a tool cannot be listed without being callable, or the other way round. The table and the
 * views are function-local statics, each built on first use and constant afterwards, so later
 * calls only read them and the spans and pointers handed out stay valid while the program runs.
 * The small helpers before the table build schema pieces that several rows share or that would be
 * hard to read inline.
 */
#include "mcp/core_module/core_tools.hpp"

#include <unordered_map>
#include <vector>

#include "mcp/core_module/tool_bodies.hpp"

namespace larkspindle::mcp {

namespace {

using protocol::enum_of;
using protocol::object_schema;
using protocol::Property;
using protocol::string_items;

// Names the bare true in a property's fourth place. An optional property leaves that place out,
// and writes false only when a fifth value, the extra schema members, has to follow it.
constexpr bool kRequired = true;

// The "path" argument whose default is the working directory.
nlohmann::json default_here() { return {{"default", "."}}; }

// The values the note tools take; the catalogue test holds them to the bodies' lists.
nlohmann::json note_types() {
  // Shared by add_context_note, where the type is required, and search_context, where it is an
  // optional filter, so a value added here shows up in both. The description of the note_type
  // argument in add_context_note spells out the same nine values as prose and has to be changed
  // along with this list. The argument check leaves enumerated values to the tool, so this list
  // informs the client and does not refuse a value by itself.
  return enum_of({"adr", "standard", "optimization", "failure", "practice", "reflection", "general", "file_description",
                  "modification"});
}

// Used by both scan_codebase and start_analysis, so the two describe the argument alike. The raw
// string lets the example keep its double quotes unescaped; it ends at the first closing
// parenthesis directly followed by a double quote, so the text itself must not contain that pair.
constexpr std::string_view kExcludePatterns =
    R"(Glob patterns matched against file paths to exclude, e.g. ["tests/**", "*_test.rs"])";

// The schema of search_functions and search_classes, which differ only in how the query is
// described. The defaults of 20 and 0 are words for the reader: no "default" member is set here,
// so changing the text does not change what a body does when the argument is absent.
nlohmann::json paged_name_search(std::string_view query_description) {
  return object_schema({
      {"query", "string", query_description, kRequired},
      {"limit", "number", "Maximum results (default: 20)"},
      {"offset", "number", "Result offset for pagination (default: 0)"},
      {"file_path", "string", "Optional file path filter"},
  });
}

// Gives the extra members for an array property whose elements are objects, in the form {"items":
// {object schema}}. The double braces matter: one pair inside an outer list makes a JSON object,
// while a single pair of braces would make a two-element array. A required flag within
// `properties` applies to the members of an element, not to the tool's own arguments, so
// related_entities may be left out although entity_type is required in every link.
nlohmann::json link_items(std::initializer_list<Property> properties) { return {{"items", object_schema(properties)}}; }

// For tools that take no arguments: the listing still gives them an object schema, one without
// properties, rather than null.
nlohmann::json empty_object_schema() { return object_schema({}); }

// One core tool: the body a call runs, and what the listing shows. A reference, so the build fails
// on a row without a body.
struct CoreTool {
  // The exact text a client calls the tool by, and the key of the lookup map. The table fills it
  // from string literals, so the view never dangles; a row built from a temporary string would
  // break that.
  std::string_view name;
  // A reference member cannot be reseated or assigned, so rows can be constructed and copied into
  // the vector but not sorted or overwritten once there.
  CoreToolBody& body;
  std::string_view description;
  // Kept as plain JSON so that rows can be composed from the helpers; it is converted to the
  // protocol's form when the listing is built.
  nlohmann::json schema;
};

// The core tools in listing order, built on first use.
const std::vector<CoreTool>& table() {
  // A property reads as name, JSON type, description, required flag and extra schema members. The
  // bounds among those extras change what the argument check accepts. A "number" without them is
  // held to a whole count of at least 0, so min_confidence needs its 0.0 to 1.0 range for 0.5 to
  // pass at all. The priority range of 1 to 10 with "multipleOf" 1 admits 5 but refuses 0 and 5.5.
  // Dropping or adding a bound therefore changes which calls reach the body, not just what the
  // listing shows.
  static const std::vector<CoreTool> tools = {
      {"scan_codebase", scan_codebase, "Scan a codebase and build the entity database",
       object_schema({
           {"path", "string", "Path to the codebase to scan", kRequired},
           {"extensions", "array",
            R"(Only scan these file extensions, with or without a leading dot, e.g. ["rs", ".py"] (default: all supported languages))",
            false, string_items()},
           {"exclude_patterns", "array", kExcludePatterns, false, string_items()},
       })},
      {"search_entities", search_entities, "Search for entities in the database",
       object_schema({
           {"query", "string", "Search query (entity name pattern)", kRequired},
           {"entity_type", "string", "Entity type filter (e.g., 'function', 'class')"},
           {"limit", "number", "Maximum number of results (default: 10)"},
       })},
      {"analyze_code", analyze_code, "Run code analysis on a path",
       object_schema({
           {"path", "string", "Path to analyze (default: current directory)", false, default_here()},
           {"analysis_type", "string", "Type of analysis to run", kRequired,
            enum_of({"dead_code", "complexity", "cross_reference", "call_graph", "code_smells", "cross_file", "clones",
                     "all"})},
       })},
      {"get_statistics", get_statistics, "Get database statistics",
       object_schema({
           {"path", "string", "Optional path fragment; counts only entities whose file path contains it"},
       })},
      {"start_analysis", start_analysis, "Start a background analysis job",
       object_schema({
           {"path", "string", "Path to the codebase to analyze", kRequired},
           {"extensions", "array",
            "Only scan these file extensions, with or without a leading dot (default: all supported languages)", false,
            string_items()},
           {"exclude_patterns", "array", kExcludePatterns, false, string_items()},
       })},
      {"get_analysis_progress", get_analysis_progress, "Get progress of an analysis job",
       object_schema({
           {"job_id", "string", "ID of the analysis job", kRequired},
           {"wait", "boolean", "Whether to wait for completion (default: false)"},
           {"timeout", "number", "Timeout in seconds when waiting (default: 30)"},
       })},
      {"list_analysis_jobs", list_analysis_jobs, "List all analysis jobs",
       object_schema({{"limit", "number", "Maximum number of jobs to return (default: 10)"}})},
      {"cleanup_old_jobs", cleanup_old_jobs, "Clean up old completed jobs",
       object_schema({{"max_age_seconds", "number", "Maximum age of jobs to keep in seconds (default: 3600)"}})},
      {"cancel_analysis", cancel_analysis, "Cancel a running analysis job",
       object_schema({{"job_id", "string", "ID of the analysis job to cancel", kRequired}})},
      {"search_functions", search_functions, "Search for functions",
       paged_name_search("Search query for function names")},
      {"search_classes", search_classes, "Search for classes/types", paged_name_search("Search query for class names")},
      {"fuzzy_search", fuzzy_search, "Fuzzy search across entities",
       object_schema({
           {"query", "string", "Fuzzy search query", kRequired},
           {"limit", "number", "Maximum results (default: 10)"},
       })},
      {"semantic_search", semantic_search, "Semantic search using embeddings",
       object_schema({
           {"query", "string", "Natural language search query", kRequired},
           {"entity_type", "string",
            "Optional filter by entity type (e.g. 'function', 'class', 'section'). Omit to search every type."},
           {"limit", "number", "Maximum results (default: 10)"},
       })},
      {"generate_embeddings", generate_embeddings,
       "Generate and store semantic embedding vectors for entities missing them (idempotent); enables semantic_search",
       object_schema({
           {"force", "boolean", "Re-embed entities that already have vectors (default: false)"},
           {"batch_size", "number", "ONNX batch size for embedding generation (default: 16, clamped to 1-256)"},
       })},
      {"get_entity_details", get_entity_details, "Get detailed information about an entity",
       object_schema({
           {"entity_type", "string", "Type of entity (function, class, etc.)", kRequired},
           {"name", "string", "Name of the entity", kRequired},
           {"file_path", "string", "Optional file path to disambiguate"},
       })},
      {"get_relationships", get_relationships, "Get relationships for an entity",
       object_schema({
           {"entity_name", "string", "Name of the entity", kRequired},
           {"entity_type", "string", "Type of entity (default: function)"},
           {"relationship_type", "string", "Optional filter by relationship type"},
       })},
      {"find_dead_code", find_dead_code, "Find potentially unused code",
       object_schema({
           {"path", "string", "Path to analyze", false, default_here()},
           {"min_confidence",
            "number",
            "Drop findings below this confidence. Unreferenced private symbols score 0.9, public ones 0.5 (they may be "
            "used outside the codebase). Default: 0.5",
            false,
            {{"minimum", 0.0}, {"maximum", 1.0}}},
           {"limit", "number", "Maximum results (default: 20)"},
       })},
      {"analyze_complexity", analyze_complexity, "Analyze code complexity",
       object_schema({
           {"path", "string", "Path to analyze", false, default_here()},
           {"file_path", "string", "Optional specific file to analyze"},
           {"top_n", "number", "Number of top complex functions to return (default: 10)"},
       })},
      {"add_context_note", add_context_note, "Add a note to the context graph",
       object_schema({
           {"note_type", "string",
            "One of: adr, standard, optimization, failure, practice, reflection, general, file_description, "
            "modification",
            kRequired, note_types()},
           {"title", "string", "Title of the note", kRequired},
           {"content", "string", "Content of the note", kRequired},
           {"summary", "string", "Optional summary"},
           {"tags", "array", "Optional tags", false, string_items()},
           {"priority",
            "number",
            "Priority 1-10 (default: 5)",
            false,
            {{"minimum", 1}, {"maximum", 10}, {"multipleOf", 1}}},
           {"author", "string", "Note author (default: 'agent')"},
           {"related_entities", "array", "Links to concrete code entities", false,
            link_items({
                {"entity_type", "string", "Entity type, e.g. 'function', 'class' (required)", kRequired},
                {"entity_id", "string", "Optional entity UUID"},
                {"entity_name", "string", "Optional entity name"},
                {"file_path", "string", "Optional file path"},
                {"link_type", "string", "Link type (default: 'references')"},
            })},
           {"related_concepts", "array", "Links to abstract concepts/modules/patterns", false,
            link_items({
                {"concept_type", "string", "Concept type, e.g. 'module', 'pattern' (required)", kRequired},
                {"concept_name", "string", "Concept name (required)", kRequired},
                {"concept_path", "string", "Optional concept path"},
                {"link_type", "string", "Link type (default: 'references')"},
            })},
       })},
      {"search_context", search_context, "Search context notes",
       object_schema({
           {"query", "string", "Search query", kRequired},
           {"top_k", "number", "Number of results (default: 10)"},
           {"search_type", "string",
            "Search strategy (default: keyword). 'semantic' and 'hybrid' use vector similarity and fall back to "
            "keyword when embeddings are unavailable.",
            false, enum_of({"keyword", "semantic", "hybrid"})},
           {"note_type", "string", "Optional filter by note type", false, note_types()},
           {"status", "string", "Optional filter by status", false, enum_of({"active", "superseded", "archived"})},
           {"min_priority", "number", "Optional minimum priority (1-10)"},
           {"max_content_length", "number", "Maximum content length per result in characters (default: 500)"},
       })},
      {"get_related_context", get_related_context, "Get related context for an entity",
       object_schema({
           {"entity_type", "string", "Type of entity", kRequired},
           {"entity_name", "string", "Name of the entity"},
           {"file_path", "string", "Optional file path"},
           {"max_content_length", "number", "Maximum content length per result in characters (default: 300)"},
       })},
      {"prune_context", prune_context, "Prune old context notes",
       object_schema({
           {"max_age_days", "number", "Maximum age in days (default: 90)"},
           {"max_notes", "number",
            "Cap the number of retained active notes; the lowest-priority, least-recently-updated surplus is archived "
            "(never deleted). Omit for no cap."},
           {"dry_run", "boolean", "If true, only report what would be removed (default: true)"},
       })},
      {"get_context_statistics", get_context_statistics, "Get context graph statistics", empty_object_schema()},
      {"describe_file", describe_file, "Get a description of a file's contents",
       object_schema({
           {"file_path", "string", "Path to the file", kRequired},
           {"include_content", "boolean", "Whether to include file content preview (default: true)"},
       })},
      {"describe_modification", describe_modification, "Describe what a modification would do",
       object_schema({
           {"file_path", "string", "Path to the modified file", kRequired},
           {"original_content", "string", "Original file content", kRequired},
           {"modified_content", "string", "Modified file content", kRequired},
       })},
      {"get_file_context", get_file_context, "Get context for a file",
       object_schema({
           {"file_path", "string", "Path to the file", kRequired},
           {"context_lines", "number", "Number of context lines (default: 10)"},
       })},
      {"health_check", health_check, "Check server health", empty_object_schema()},
      {"validate_file_edit", validate_file_edit, "Validate a file edit with context",
       object_schema({
           {"file_path", "string", "Path to the file to validate", kRequired},
           {"original_content", "string",
            "Optional original file content as read by the client. If provided, the server verifies the file has not "
            "changed since."},
       })},
      {"query_with_context", query_with_context, "Query with context awareness",
       object_schema({
           {"query", "string", "Search query (e.g., 'authentication functions')", kRequired},
           {"entity_type", "string", "Optional filter ('function', 'class', etc.)"},
           {"file_path", "string", "Optional file path filter"},
           {"force_broad_search", "boolean", "If true, skip context search (not recommended)"},
       })},
      {"start_watching", start_watching,
       "Start the real-time watcher: keep the knowledge graph current by incrementally re-scanning on source-file "
       "changes",
       object_schema({
           {"path", "string", "Directory to watch and keep the knowledge graph current for", kRequired},
           {"debounce_ms", "number", "Quiet period in milliseconds before a re-scan runs (default: 400)"},
           {"embed", "boolean",
            "Re-embed changed entities inline after each re-scan (requires ~4 GB RAM; default: false)"},
       })},
      {"stop_watching", stop_watching, "Stop the real-time watcher", empty_object_schema()},
      {"get_watch_status", get_watch_status,
       "Get the real-time watcher status (running, re-scan count, last re-scan stats)", empty_object_schema()},
  };
  // Hands out the one stored table by reference, so both views read the same rows and no schema is
  // copied.
  return tools;
}

}  // namespace

// The span looks into a static vector, so callers may keep it without owning anything, and
// repeated listings cost no rebuilding. The definitions come in the order of the table's rows,
// which makes moving a row a visible change for clients.
std::span<const protocol::ToolDefinition> core_tools() {
  // The lambda is called on the spot so that the vector can be filled in a loop and still be
  // const. Initialisation of a local static is thread-safe: if two first calls meet, one builds
  // the list and the other waits for it.
  static const std::vector<protocol::ToolDefinition> tools = [] {
    std::vector<protocol::ToolDefinition> out;
    // The final size is known, so one allocation is enough and no definition is moved while the
    // list grows.
    out.reserve(table().size());
    // The schema is converted here, once per tool, instead of on every listing request. The table
    // keeps its own JSON form unchanged.
    for (const auto& tool : table()) out.push_back({tool.name, tool.description, protocol::to_arc_map(tool.schema)});
    return out;
  }();
  return tools;
}

// Finds the body by exact, case-sensitive name: "health_check" gives its function, while
// "Health_Check" or an empty name gives null. Callers must test for null before calling through
// the pointer, as CoreModule::handle_tool does to answer with tool_not_found. The pointer refers
// to a function, so it needs no owner and never expires.
CoreToolBody* core_tool_body(std::string_view name) {
  // The keys are views of the names in the table, not copies, which holds because those names are
  // literals. Hashing and comparison go by the characters, so a view into a request's text matches
  // a key stored elsewhere in memory.
  static const auto bodies = [] {
    std::unordered_map<std::string_view, CoreToolBody*> map;
    // Taking the address of a reference gives the address of the function it is bound to, not of
    // the row. emplace leaves an existing key alone, so if two rows had the same name, the first
    // one's body would run for both while the listing showed the two; names in the table must stay
    // unique.
    for (const auto& tool : table()) map.emplace(tool.name, &tool.body);
    return map;
  }();
  // The lookup takes the caller's view as it is, so no string is allocated, and a miss adds
  // nothing to the map, as operator[] would.
  const auto it = bodies.find(name);
  return it == bodies.end() ? nullptr : it->second;
}

}  // namespace larkspindle::mcp
