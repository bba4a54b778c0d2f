/*
 * Builds, from a JSON definition, the objects that put special token ids around an encoded text.
 * The factory picks by the definition's type: the single forms all reduce to one fixed list of ids
 * before the text and one after it, while a sequence calls the factory again for its parts.
 * Unsupported content comes back as an error string, whereas a missing key or a wrong JSON type
 * raises the JSON library's exception.
 */
#include "core/embeddings/post_processors.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "core/embeddings/definition_json.hpp"

namespace larkspindle::embeddings {
namespace {

using nlohmann::json;
using text::Built;

// Fixed ids before and after the text's own.
class Surround final : public PostProcessor {
 public:
  Surround(std::vector<std::uint32_t> before, std::vector<std::uint32_t> after)
      : before_(std::move(before)), after_(std::move(after)) {}
  // Must equal what process really adds. It does not depend on the text, so it can be asked before
  // any ids exist.
  std::size_t added_count() const override { return before_.size() + after_.size(); }
  std::vector<std::uint32_t> process(std::vector<std::uint32_t> ids) const override {
    // With 101 before and 102 after, the ids 7, 8 become 101, 7, 8, 102.
    ids.insert(ids.begin(), before_.begin(), before_.end());
    ids.insert(ids.end(), after_.begin(), after_.end());
    return ids;
  }

 private:
  std::vector<std::uint32_t> before_, after_;
};

// Runs its parts in order, each on the result of the one before, so the ids of a later part end up
// outside those of an earlier one.
class Sequence final : public PostProcessor {
 public:
  explicit Sequence(std::vector<std::unique_ptr<PostProcessor>> parts) : parts_(std::move(parts)) {}
  std::size_t added_count() const override {
    std::size_t count = 0;
    // The counts simply add up because no part's count depends on its input.
    for (const auto& part : parts_) count += part->added_count();
    return count;
  }
  std::vector<std::uint32_t> process(std::vector<std::uint32_t> ids) const override {
    for (const auto& part : parts_) ids = part->process(std::move(ids));
    return ids;
  }

 private:
  std::vector<std::unique_ptr<PostProcessor>> parts_;
};

// ["[CLS]", 101]: a token and its id.
std::uint32_t token_pair_id(const json& pair) { return pair.at(1).get<std::uint32_t>(); }

// The single-text template: special tokens around the one sequence "A".
Built<std::unique_ptr<PostProcessor>> make_template(const json& definition) {
  const auto& single = definition.at("single");
  if (!single.is_array()) return std::unexpected("TemplateProcessing template " + single.dump() + " is not a list");
  const auto& specials = definition.at("special_tokens");
  std::vector<std::uint32_t> before, after;
  // Does two jobs: it sends each special token to the side before or after the text, and it
  // exposes a second use of the sequence.
  bool seen_sequence = false;
  for (const auto& item : single) {
    if (item.contains("Sequence")) {
      const auto id = item.at("Sequence").at("id").get<std::string>();
      // Surround has room for one text only, so any other sequence, or A a second time, is
      // refused.
      if (id != "A" || seen_sequence) return std::unexpected("TemplateProcessing single template uses sequence " + id);
      seen_sequence = true;
    } else if (item.contains("SpecialToken")) {
      const auto name = item.at("SpecialToken").at("id").get<std::string>();
      const auto found = specials.find(name);
      if (found == specials.end())
        return std::unexpected("TemplateProcessing special token " + name + " is not in special_tokens");
      auto& side = seen_sequence ? after : before;
      // One special token may stand for several ids; they are added in their listed order.
      for (const auto& id : found->at("ids")) side.push_back(id.get<std::uint32_t>());
    } else {
      return std::unexpected("unknown TemplateProcessing piece " + item.dump());
    }
  }
  // Without this check, every token would count as coming before a text the template never places.
  if (!seen_sequence) return std::unexpected("TemplateProcessing single template has no sequence A");
  // A template of [CLS], A, [SEP] with ids 101 and 102 yields the lists {101} and {102}.
  return std::make_unique<Surround>(std::move(before), std::move(after));
}

}  // namespace

Built<std::unique_ptr<PostProcessor>> make_post_processor(const json& definition) {
  // A definition without a post-processor is not an error: the result holds a null pointer, which
  // the caller must test before use.
  if (definition.is_null()) return nullptr;
  const auto type = definition.at("type").get<std::string>();
  // Both types are read alike, from the ids in `cls` and `sep`; their other fields are ignored.
  if (type == "BertProcessing" || type == "RobertaProcessing") {
    return std::make_unique<Surround>(std::vector{token_pair_id(definition.at("cls"))},
                                      std::vector{token_pair_id(definition.at("sep"))});
  }
  // Byte-level post-processing only trims offsets, which embeddings do not use.
  if (type == "ByteLevel")
    return std::make_unique<Surround>(std::vector<std::uint32_t>{}, std::vector<std::uint32_t>{});
  if (type == "TemplateProcessing") return make_template(definition);
  if (type == "Sequence") {
    // Passing this same function as the factory lets a sequence contain further sequences.
    auto parts = fields::components<PostProcessor>(definition.at("processors"), make_post_processor);
    if (!parts) return std::unexpected(parts.error());
    return std::make_unique<Sequence>(std::move(*parts));
  }
  return std::unexpected("unknown post-processor " + type);
}

}  // namespace larkspindle::embeddings
