/*
 * Derives ids from what an entity is rather than where it stands, and swaps them into one file's
 * entities and relationships. assign_stable_ids first goes through the entities, noting old id
 * against new, and only then rewrites the relationship ends, which need the finished map.
 */
#include "core/parser/stable_ids.hpp"

#include <fmt/format.h>

#include <boost/uuid/uuid_hash.hpp>
#include <unordered_map>

#include "core/parser/utf8.hpp"

namespace larkspindle::parser {

namespace {
// Keeps neighbouring fields apart: without it "ab" then "c" and "a" then "bc" would give one key.
constexpr char kUnitSeparator = '\x1f';
}  // namespace

// Changing a byte here changes the ids made from then on, so they would no longer match stored
// ones.
const model::Uuid kEntityIdNamespace = {
    {0xe2, 0xd7, 0xb3, 0xa4, 0xc1, 0xf0, 0x4e, 0x6a, 0x9b, 0x8c, 0x7d, 0x5e, 0x3f, 0x1a, 0x2b, 0x4c}};

std::string stable_id_base_key(std::string_view path_text, const model::Entity& entity) {
  std::string disambiguator;
  if (const auto* function = std::get_if<model::Function>(&entity)) {
    const std::string& owner = function->parent_class      ? *function->parent_class
                               : function->parent_function ? *function->parent_function
                                                           : std::string();
    // A method of `Job` with parameters `int n` gives "Job#(int n)", so overloads get different
    // keys.
    disambiguator = fmt::format("{}#({})", owner, function->parameters.value_or(""));
  }
  return fmt::format("{}{}{}{}{}{}{}", path_text, kUnitSeparator, entity.type_name(), kUnitSeparator, entity.name(),
                     kUnitSeparator, disambiguator);
}

model::Uuid stable_id_for_key(std::string_view full_key) { return model::uuid_v5(kEntityIdNamespace, full_key); }

void assign_stable_ids(std::vector<model::Entity>& entities, std::vector<model::Relationship>& relationships,
                       const std::filesystem::path& path) {
  const std::string text = path_text(path);
  std::unordered_map<std::string, std::uint32_t> occurrences;
  std::unordered_map<model::Uuid, model::Uuid> renamed;
  occurrences.reserve(entities.size());
  renamed.reserve(entities.size());
  for (auto& entity : entities) {
    std::string key = stable_id_base_key(text, entity);
    // List order decides the numbers: of two entities with equal keys the first gets 0, the second
    // 1.
    std::uint32_t& count = occurrences[key];
    const model::Uuid id = stable_id_for_key(fmt::format("{}{}{}", key, kUnitSeparator, count));
    ++count;
    if (id == entity.id()) continue;
    renamed.insert_or_assign(entity.id(), id);
    std::visit([&](auto& record) { record.id = id; }, static_cast<model::EntityVariant&>(entity));
  }
  if (renamed.empty()) return;
  // Looks an end up once, so a new id is not itself translated again.
  const auto rewrite = [&](model::Uuid& end) {
    if (const auto found = renamed.find(end); found != renamed.end()) end = found->second;
  };
  for (auto& relationship : relationships) {
    rewrite(relationship.source_id);
    rewrite(relationship.target_id);
  }
}

}  // namespace larkspindle::parser
