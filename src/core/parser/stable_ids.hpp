// Stable entity ids: the same code in the same file gets the same id at every parse, so that a
// re-index updates rows (and the vectors and notes hanging off them) instead of replacing them.
//
// Id = UUID v5 in kEntityIdNamespace of the key
//   path text US type tag US name US disambiguator US occurrence
// (US = U+001F). The disambiguator of a function is "{owner}#({parameters})", owner being its
// parent class, else its parent function, else empty; other kinds have none. The occurrence counts
// earlier entities of the file with the same key up to it, from 0. Ids thus depend on no position,
// body or time: editing a body keeps the id, moving the file changes it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/entity.hpp"
#include "core/model/relationship.hpp"

namespace larkspindle::parser {

// e2d7b3a4-c1f0-4e6a-9b8c-7d5e3f1a2b4c
extern const model::Uuid kEntityIdNamespace;

// The key without its occurrence number.
std::string stable_id_base_key(std::string_view path_text, const model::Entity& entity);

// The id of a full key.
model::Uuid stable_id_for_key(std::string_view full_key);

// Gives every entity its stable id and points the relationship ends that held an entity's old id
// at its new one. Ends naming no entity of the list are left alone.
void assign_stable_ids(std::vector<model::Entity>& entities, std::vector<model::Relationship>& relationships,
                       const std::filesystem::path& path);

}  // namespace larkspindle::parser
