/*
 * Answers searches by name and by meaning and prints the hits as numbered lists. Name searches go
 * through `containing`, which fixes the match rule and finds the true total, and then through
 * `format_entities`; searches by meaning go through a new searcher and `format_semantic_results`.
 * The general `search` command and the dedicated commands share these helpers, so the same request
 * gives the same output either way. The formatters build text only, apart from the print
 * functions.
 */
#include "cli/commands/search.hpp"

#include <fmt/core.h>

#include <cstdio>

#include "core/database/connection.hpp"
#include "core/search/name_lookup.hpp"
#include "core/utils/text.hpp"

namespace larkspindle::cli::commands::search {

namespace {

using larkspindle::search::CodebaseSearcher;
using larkspindle::search::NameQuery;
using larkspindle::search::NameTest;
using larkspindle::search::SemanticResult;

// Beyond 120 bytes, at most 120 bytes; a carriage return that ends the body goes too.
constexpr utils::PreviewLimit kPreview{
    .lines = 3, .max_bytes = 120, .cut = utils::PreviewLimit::Cut::bytes, .drop_final_cr = true};
constexpr std::string_view kNoPreview = "<no preview>";

// The entities whose name holds the query's text, those named it exactly first, then in the
// query's order; and how many there are in all, counted when the limit may have cut them.
CliResult<FoundEntities> containing(const db::Database& database, NameQuery query) {
  // The query is taken by value, so these two settings override whatever the caller passed and
  // apply to every name search here.
  query.test = NameTest::contains;
  query.exact_first = true;
  FoundEntities found{
      larkspindle::search::entities_of(LS_TRY(lift(larkspindle::search::find_by_name(database.pool(), query)))), 0};
  found.total = found.entities.size();
  // Fewer hits than the limit prove that nothing was cut, so the second query is saved: 7 hits
  // under a limit of 20 are the total, but 20 hits need a count.
  if (query.limit && found.total >= *query.limit)
    found.total = LS_TRY(lift(larkspindle::search::count_by_name(database.pool(), query)));
  return found;
}

// Functions, or classes with the structs beside them, by name.
CliResult<void> by_kind(const db::Database& database, std::vector<std::string> types, std::string_view name,
                        std::size_t limit) {
  print_entities(
      LS_TRY(containing(database, {.text = std::string(name), .entity_types = std::move(types), .limit = limit})));
  return {};
}

CliResult<void> functions(const db::Database& database, std::string_view name, std::size_t limit) {
  return by_kind(database, {"function"}, name, limit);
}

CliResult<void> classes(const db::Database& database, std::string_view name, std::size_t limit) {
  // The type list comes from the search library, so what counts as class-like is decided there and
  // not in this command.
  return by_kind(database, larkspindle::search::class_like_types(), name, limit);
}

CliResult<void> by_meaning(const db::Database& database, std::string_view query, std::size_t limit) {
  const auto found = LS_TRY(lift(make_searcher(database).find_similar(query, limit)));
  print_semantic_results(found);
  return {};
}

// Writes by length and without a format string, so braces, percent signs or null bytes in indexed
// source text come out as they are.
void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

CodebaseSearcher make_searcher(const db::Database& database) {
  // The shell also gets its searcher here, so a change to these settings affects both it and the
  // one-off commands.
  return CodebaseSearcher{.embedding_service = embeddings::EmbeddingService::create(16, true),
                          .pool = database.pool(),
                          .embed_on_demand = false};
}

CliResult<void> execute(const Search& args, const db::Database& database) {
  // There is no default label, which lets the compiler warn when a new search type is not handled.
  // The return after the switch covers a value outside the enumeration.
  switch (args.search_type) {
    case SearchType::function:
      return functions(database, args.query, args.limit);
    case SearchType::class_:
      return classes(database, args.query, args.limit);
    case SearchType::symbol:
      // No entity types are set, unlike in the function and class searches, so the name is looked
      // up across all kinds.
      print_entities(LS_TRY(containing(database, {.text = args.query, .limit = args.limit})));
      return {};
    case SearchType::semantic:
      return by_meaning(database, args.query, args.limit);
  }
  return {};
}

CliResult<void> search_function(const SearchFunction& args, const db::Database& database) {
  return functions(database, args.name, args.limit);
}

CliResult<void> search_class(const SearchClass& args, const db::Database& database) {
  return classes(database, args.name, args.limit);
}

CliResult<void> find_similar(const FindSimilar& args, const db::Database& database) {
  return by_meaning(database, args.query, args.limit);
}

CliResult<void> search_pattern(const SearchPattern& args, const db::Database& database) {
  // This query sets no limit, so the total equals the number of hits and the list never carries
  // the "showing" note. A missing entity type becomes an empty list, as in the symbol search.
  const auto found = LS_TRY(containing(
      database, {.text = args.pattern,
                 .entity_types = args.entity_type ? std::vector{*args.entity_type} : std::vector<std::string>{},
                 .language = args.language}));
  if (found.entities.empty()) {
    print(fmt::format("No results found for pattern: {}\n", args.pattern));
  } else {
    print_entities(found);
  }
  return {};
}

std::string entity_preview(std::string_view body) {
  auto text = utils::preview(body, kPreview);
  // The test is on the cut preview and not on the body, so a body of which nothing is left also
  // gets the placeholder.
  return text.empty() ? std::string(kNoPreview) : text;
}

std::string format_entities(const FoundEntities& found) {
  const auto& entities = found.entities;
  if (entities.empty()) return "No results found.\n";
  // The longer heading appears only when hits were cut: 57 matches under a limit of 20 print
  // "Found 57 result(s), showing 20 of 57".
  std::string out = found.total > entities.size()
                        ? fmt::format("Found {} result(s), showing {} of {} (--limit shows more):\n\n", found.total,
                                      entities.size(), found.total)
                        : fmt::format("Found {} result(s):\n\n", entities.size());
  for (std::size_t i = 0; i < entities.size(); ++i) {
    const auto& entity = entities[i];
    out +=
        fmt::format("  {}. {} ({})\n     File: {}:{}\n     Preview: {}\n\n", i + 1, entity.name(), entity.type_name(),
                    entity.file_path(), entity.location().start_line, entity_preview(entity.body()));
  }
  return out;
}

std::string format_semantic_results(std::span<const SemanticResult> results,
                                    std::optional<std::string_view> no_vector_search) {
  if (results.empty()) return "No results found.\n";
  std::string out;
  // The first hit decides the heading for the whole list, and the empty case has already returned,
  // so `front()` is valid here. On a fallback, a known reason for missing vector search is named
  // before a missing model is blamed.
  if (!results.front().keyword_fallback) {
    out = fmt::format("Found {} result(s):\n\n", results.size());
  } else if (no_vector_search) {
    out = fmt::format("Found {} result(s) (⚠ keyword fallback — vector search unavailable: {}):\n\n", results.size(),
                      *no_vector_search);
  } else {
    out = fmt::format("Found {} result(s) (⚠ keyword fallback — no embedding model available):\n\n", results.size());
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    const auto& hit = results[i];
    // Each hit also carries its own fallback mark. Its preview is printed as the searcher
    // delivered it, without the cut that `entity_preview` makes.
    out += fmt::format("  {}. {} ({}) — relevance: {:.2f}{}\n     File: {}\n     Preview: {}\n\n", i + 1, hit.name,
                       hit.entity_type, hit.score, hit.keyword_fallback ? " [fallback]" : "", hit.file_path,
                       hit.body_preview ? std::string_view(*hit.body_preview) : kNoPreview);
  }
  return out;
}

void print_entities(const FoundEntities& found) { print(format_entities(found)); }

void print_semantic_results(std::span<const SemanticResult> results) {
  // The reason is fetched here and passed in, so the formatter depends on its arguments alone and
  // not on the state of the database library.
  print(format_semantic_results(results, db::sqlite_vec_unavailable()));
}

}  // namespace larkspindle::cli::commands::search
