// The search commands: entities by name, by type, by pattern and by meaning, printed for people.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app/cli_error.hpp"
#include "cli/grammar/command_record.hpp"
#include "core/database/database.hpp"
#include "core/model/entity.hpp"
#include "core/search/codebase_searcher.hpp"

namespace larkspindle::cli::commands::search {

// A searcher over `database`'s pool with an embedding service that loads its model only when a
// search by meaning first needs it (batches of 16, with a download progress bar).
larkspindle::search::CodebaseSearcher make_searcher(const db::Database& database);

CliResult<void> execute(const Search& args, const db::Database& database);
CliResult<void> search_function(const SearchFunction& args, const db::Database& database);
CliResult<void> search_class(const SearchClass& args, const db::Database& database);
CliResult<void> find_similar(const FindSimilar& args, const db::Database& database);
CliResult<void> search_pattern(const SearchPattern& args, const db::Database& database);

// The first three lines of `body` ("\n" ends a line, one "\r" before it dropped) joined by "\n";
// beyond 120 bytes cut to at most 120 on a character boundary and "..." added; "<no preview>"
// when empty.
std::string entity_preview(std::string_view body);

// What a search by name found: the entities listed, and how many it found in all.
struct FoundEntities {
  std::vector<model::Entity> entities;
  std::uint64_t total = 0;  // at least entities.size()
};

// "Found N result(s):", or "Found N result(s), showing M of N (--limit shows more):" when the
// limit left some out, and one numbered block per entity; or "No results found.".
std::string format_entities(const FoundEntities& found);

// The same for hits of a search by meaning: scores with two decimals, the keyword-fallback header
// when the first hit is one (naming `no_vector_search`, why vector search is unavailable, when
// given, else the missing model), and " [fallback]" after each fallback hit's score.
std::string format_semantic_results(std::span<const larkspindle::search::SemanticResult> results,
                                    std::optional<std::string_view> no_vector_search = std::nullopt);

void print_entities(const FoundEntities& found);
void print_semantic_results(std::span<const larkspindle::search::SemanticResult> results);

}  // namespace larkspindle::cli::commands::search
