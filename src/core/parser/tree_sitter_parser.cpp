/*
 * Turns a file, or a text already in memory, into one ParsedFile. Control narrows step by step:
 * parse_file checks the path and reads, parse_content_large_stack hands the work to another thread
 * and waits, parse_content picks the road, and parse_tree does the syntax work. In parse_tree the
 * entity vector is what the other results hang on: call sites name entities by place and
 * relationships by id. Steps that use places therefore run before the steps that may drop
 * entities, and the ids are replaced last.
 */
#include "core/parser/tree_sitter_parser.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/uuid/uuid_hash.hpp>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/log.hpp"
#include "core/parser/extraction.hpp"
#include "core/parser/grammar_text.hpp"
#include "core/parser/language_loader.hpp"
#include "core/parser/language_node_config.hpp"
#include "core/parser/languages.hpp"
#include "core/parser/parse_thread.hpp"
#include "core/parser/source_reader.hpp"
#include "core/parser/stable_ids.hpp"
#include "core/parser/svelte.hpp"
#include "core/parser/utf8.hpp"
#include "core/utils/security.hpp"
#include "core/utils/utf8.hpp"

namespace larkspindle::parser {

namespace {

const log::Logger logger{"larkspindle_core::parser::tree_sitter_parser"};

// Sets off a warning only: 1,000,000 bytes pass silently, 1,000,001 are logged, and both are
// parsed in full.
constexpr std::size_t kBodySizeWarningBytes = 1'000'000;

ParsedFile file_without_tree(std::string_view content, std::string_view language, const std::filesystem::path& path,
                             std::vector<model::Entity> entities = {}) {
  // The values fill ParsedFile by position, so they follow the order of its fields. Relationships
  // and imports are given empty, the tree null, and the fields after them keep their defaults.
  return ParsedFile{model::FileInfo::for_parsed_text(path_text(path), std::string(language), content),
                    std::move(entities),
                    {},
                    std::string(content),
                    nullptr,
                    {}};
}

// Gives the first fault found, so a self-edge that also has bad metadata is reported as
// self-referential. The texts are literals, so the returned view stays valid after the call.
std::optional<std::string_view> relationship_fault(const model::Relationship& relationship) {
  if (relationship.source_id == relationship.target_id) return "Self-referential relationship";
  if (relationship.metadata &&
      (relationship.metadata->is_boolean() || relationship.metadata->is_number() || relationship.metadata->is_string()))
    return "Relationship metadata must be an object or array";
  return std::nullopt;
}

}  // namespace

std::string compute_checksum(std::string_view text) { return utils::hash_bytes(text); }

bool parses_by_name(const std::filesystem::path& path) {
  // Without text a ".h" header is taken for C, which is parsed as C++ is.
  const auto language = detect_language_in_tree(path, {}, "c");
  if (!language) return false;
  // Prose and simple files need no grammar, so the loader is asked only about the other languages.
  return is_prose_language(language->name) || is_simple_file_language(language->name) ||
         language_loader::get_language(language->name).has_value();
}

void remove_invalid_relationships(std::vector<model::Relationship>& relationships) {
  std::erase_if(relationships, [](const model::Relationship& relationship) {
    const auto fault = relationship_fault(relationship);
    if (fault)
      logger()->warn("Relationship from {} to {} failed validation: {}", model::uuid_to_text(relationship.source_id),
                     model::uuid_to_text(relationship.target_id), *fault);
    return fault.has_value();
  });
}

TreeSitterParser::TreeSitterParser(const ParserSettings& settings)
    : cache_(std::make_shared<ParserCache>(settings.parser_cache_capacity)), settings_(settings) {}

Result<TreeSitterParser> TreeSitterParser::create(const ParserSettings& settings) { return TreeSitterParser(settings); }

Result<ParsedFile> TreeSitterParser::parse_file(const processing::ScannedRoot& root, const std::filesystem::path& path,
                                                std::string_view header_language) const {
  // A lossy path text would let two files share one row and one set of ids.
  if (!utils::is_valid_utf8(path.native())) {
    const std::string escaped = escape_path(path);
    logger()->warn("Skipping file whose path is not valid UTF-8: {}", escaped);
    return std::unexpected(Error::validation("File path is not valid UTF-8", "path", escaped));
  }
  processing::RegularFile file = LS_TRY(root.open(path));
  const SourceText source = LS_TRY(read_source_file(std::move(file), path, settings_.mmap_threshold));
  const DetectedLanguage language = LS_TRY(detect_language_in_tree(path, source.text, header_language));
  // The result keeps its own copy of the text, so `source` may go when this method returns.
  ParsedFile parsed = LS_TRY(parse_content_large_stack(source.text, language.name, path));
  // Set here because parse_content is given only the language's name, not how it was found.
  parsed.language_from_tree = language.from_tree;
  // The file record was measured on the decoded text. Size and checksum are put back to those of
  // the bytes on disk, or the record would not match the file it names.
  if (source.decoded_from) {
    parsed.file_info.size_bytes = source.decoded_from->size;
    parsed.file_info.checksum = source.decoded_from->checksum;
  }
  return parsed;
}

Result<ParsedFile> TreeSitterParser::parse_content_large_stack(std::string_view content, std::string_view language,
                                                               const std::filesystem::path& path) const {
  // Filled from the parse thread. It stays empty if the thread does not start or the parse throws,
  // and both come back as an error in `outcome`.
  std::optional<Result<ParsedFile>> result;
  const auto outcome =
      run_on_large_stack("ts-parse", kParseStackBytes, [&] { result.emplace(parse_content(content, language, path)); });
  if (!outcome) {
    // Tells a thread that did not start from a parse that threw. For the second, the detail goes
    // to the log and the caller gets a general message.
    if (outcome.error().kind == ThreadFailure::Kind::SpawnFailed)
      return std::unexpected(Error::generic(
          fmt::format("failed to spawn parse thread for {}: {}", path.string(), outcome.error().detail)));
    logger()->error("parse thread for {} threw: {}", path.string(), outcome.error().detail);
    return std::unexpected(Error::generic(fmt::format("tree-sitter parse thread panicked for {}", path.string())));
  }
  // Holds a value here, as a successful outcome means the lambda ran to its end. The parse itself
  // may still have given an error, which is passed on as it is.
  return std::move(*result);
}

Result<ParsedFile> TreeSitterParser::parse_content(std::string_view content, std::string_view language,
                                                   const std::filesystem::path& path) const {
  if (is_prose_language(language))
    return file_without_tree(content, language, path, extract_prose_sections(content, path_text(path), language));
  if (is_simple_file_language(language)) {
    logger()->debug("Skipping tree-sitter parsing for simple file: {} (language: {})", path.string(), language);
    return file_without_tree(content, language, path);
  }
  return parse_tree(content, language, path);
}

Result<ParsedFile> TreeSitterParser::parse_tree(std::string_view content, std::string_view language,
                                                const std::filesystem::path& path) const {
  if (content.size() > kBodySizeWarningBytes)
    logger()->warn("File {} exceeds body size limit ({} bytes), parsing it in full", path.string(), content.size());
  TsParserPtr parser = LS_TRY(cache_->get_parser(language));
  // The grammar may be given a text of its own, of the same offsets; entities read the file's.
  std::optional<std::string> read_as = grammar_text(language, content);
  TsTreePtr tree = LS_TRY(parse_within_budget(std::move(parser), read_as ? std::move(*read_as) : std::string(content),
                                              settings_.parse_budget_base_micros));

  const std::string text_of_path = path_text(path);
  // The clock is read once, so the whole scan works with a single time.
  TreeScan scan = scan_tree(*tree, content, language, text_of_path, get_language_config(language),
                            model::DateTime::now(), settings_.keep_decorators);
  std::vector<model::Entity> entities = std::move(scan.entities);
  std::vector<model::Relationship> relationships = LS_TRY(extract_relationships(scan.edge_sites, content, entities));
  // A site's caller is a place in `entities`. Until sites_by_entity has used those places,
  // entities may be added at the end but not removed or reordered.
  std::vector<FoundSite> found = scan.call_sites.sites(callers_of(entities), scan.imports);

  if (has_component_scripts(language)) {
    // Gets the component's entities before the script's are added, since the script sites' caller
    // places count on from them.
    TreeExtraction script = LS_TRY(extract_component_scripts(*cache_, *tree, content, path, language,
                                                             settings_.parse_budget_base_micros, entities));
    // Appending in order makes those places come true: after 3 component entities (places 0 to 2),
    // the first script entity lands at place 3.
    std::ranges::move(script.entities, std::back_inserter(entities));
    std::ranges::move(script.relationships, std::back_inserter(relationships));
    std::ranges::move(script.call_sites, std::back_inserter(found));
    std::ranges::move(script.imports, std::back_inserter(scan.imports));
  }
  LeftOutLines left_out = left_out_lines(*tree, content, language);
  // Runs once the script entities and sites have joined, so component and script calls are
  // resolved over one list.
  std::ranges::move(call_edges(found, entities, left_out), std::back_inserter(relationships));
  // Kept by entity id while entities are dropped below, then put back in the entities' order.
  std::unordered_map<model::Uuid, std::vector<CallSite>> sites_of;
  {
    std::vector<std::vector<CallSite>> by_entity = sites_by_entity(found, entities.size());
    // Entities without sites get no entry; the lookup further down then leaves their list empty.
    for (std::size_t i = 0; i < entities.size(); ++i)
      if (!by_entity[i].empty()) sites_of.emplace(entities[i].id(), std::move(by_entity[i]));
  }

  if (settings_.enable_cleaning) {
    logger()->debug("Cleaning {} entities from {}", entities.size(), path.string());
    // Comes before validation, so that entities are judged as cleaned.
    clean_entities(entities);
  }

  if (settings_.enable_validation) {
    logger()->debug("Validating entities from {}", path.string());
    if (settings_.drop_invalid_entities) {
      entities = filter_valid_entities(std::move(entities), text_of_path).valid;
      std::unordered_set<model::Uuid> kept;
      for (const auto& e : entities) kept.insert(e.id());
      // An edge stays only if both its ends were kept. If B is dropped from A, B and C, the edges
      // A to B and B to C go, while A to C stays.
      std::erase_if(relationships, [&](const model::Relationship& r) {
        return !kept.contains(r.source_id) || !kept.contains(r.target_id);
      });
    } else {
      // With dropping off, a failed entity is only logged; it stays, and so do its edges.
      for (const auto& e : entities)
        if (auto valid = validate_entity(e, text_of_path); !valid)
          logger()->warn("Entity '{}' in {} failed validation: {}", e.name(), path.string(), valid.error().message());
    }
    // Runs whether or not invalid entities are dropped, so a self-edge goes in both cases.
    remove_invalid_relationships(relationships);
  }

  // Sized by the entities that are left, to match them place by place. Sites of dropped entities
  // are not looked up and go with the map.
  std::vector<std::vector<CallSite>> call_sites(entities.size());
  for (std::size_t i = 0; i < entities.size(); ++i)
    if (const auto sites = sites_of.find(entities[i].id()); sites != sites_of.end())
      call_sites[i] = std::move(sites->second);
  // Has to follow the lookup above, whose keys are the ids entities had until now. The
  // relationships are passed along because they name their ends by id.
  assign_stable_ids(entities, relationships, path);

  // Filled by position like file_without_tree; language_from_tree keeps its default, false, until
  // parse_file sets it.
  ParsedFile parsed{model::FileInfo::for_parsed_text(text_of_path, std::string(language), content),
                    std::move(entities),
                    std::move(relationships),
                    std::string(content),
                    std::move(tree),
                    std::move(scan.imports),
                    std::move(call_sites),
                    std::move(left_out)};
  return parsed;
}

}  // namespace larkspindle::parser
