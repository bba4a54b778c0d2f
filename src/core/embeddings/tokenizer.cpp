/*
 * Loads a tokenizer definition into a fixed set of parts and runs texts through them to get ids
 * and masks. from_json builds the parts and sorts the added tokens into two matchers, one for raw
 * and one for normalized text. encode_batch then takes the texts one at a time through
 * encode_content, truncation and the post-processor, and pads only when the whole batch is known.
 * The parts are const once loaded; the truncation limit is the one setting that can change later.
 */
#include "core/embeddings/tokenizer.hpp"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/embeddings/normalizers.hpp"
#include "core/embeddings/post_processors.hpp"
#include "core/embeddings/pre_tokenizers.hpp"
#include "core/embeddings/token_models.hpp"
#include "core/utils/utf8.hpp"

namespace larkspindle::embeddings {
namespace {

using nlohmann::json;

struct AddedToken {
  std::string content;  // as matched: normalized for a token with `normalized`
  std::uint32_t id = 0;
  bool single_word = false;  // only where no word character touches it
  bool lstrip = false;       // takes the white space before it
  bool rstrip = false;       // takes the white space after it
};

// Finds added tokens in a text: at each position the longest token that starts there.
class AddedTokenMatcher {
 public:
  // Empty content is left out: it would match at any position and split would then advance by zero
  // bytes and never end.
  void add(AddedToken token) {
    if (!token.content.empty()) tokens_.push_back(std::move(token));
  }
  // Call after the last add and before split. Longest first makes the first hit in longest_at the
  // longest one; the stable sort lets the token added first win among equal contents.
  void freeze() {
    std::stable_sort(tokens_.begin(), tokens_.end(),
                     [](const AddedToken& a, const AddedToken& b) { return a.content.size() > b.content.size(); });
  }
  bool empty() const { return tokens_.empty(); }

  // A section of text, or an added token (then `token` is set and `text` is its matched span).
  struct Section {
    std::string_view text;
    const AddedToken* token = nullptr;
  };

  // Cuts the text into tokens and the stretches between them. The sections point into `text` and
  // into tokens_, so both must outlive the result unchanged.
  std::vector<Section> split(std::string_view text) const {
    std::vector<Section> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
      const AddedToken* match = longest_at(text, i);
      if (!match) {
        ++i;
        continue;
      }
      if (i > start) out.push_back({text.substr(start, i - start)});
      out.push_back({text.substr(i, match->content.size()), match});
      i += match->content.size();
      start = i;
    }
    if (start < text.size()) out.push_back({text.substr(start)});
    // Stripping tokens take the white space of their neighbours.
    for (std::size_t k = 0; k < out.size(); ++k) {
      if (!out[k].token) continue;
      if (out[k].token->lstrip && k > 0 && !out[k - 1].token)
        out[k - 1].text = text::trim(out[k - 1].text, false, true);
      if (out[k].token->rstrip && k + 1 < out.size() && !out[k + 1].token)
        out[k + 1].text = text::trim(out[k + 1].text, true, false);
    }
    return out;
  }

 private:
  // compare stops at the end of the text, so a token longer than what is left does not match. A
  // single_word token that touches a word character is passed over and shorter tokens still get
  // their chance.
  const AddedToken* longest_at(std::string_view text, std::size_t i) const {
    for (const auto& token : tokens_) {
      if (text.compare(i, token.content.size(), token.content) != 0) continue;
      if (token.single_word && !(stands_alone(text, i, i + token.content.size()))) continue;
      return &token;
    }
    return nullptr;
  }

  // The first walk leaves the class of the last character before the span, the second that of the
  // first character after it. The edge of the text counts as no word character: "cat" stands alone
  // in "cat!" but not in "concat".
  static bool stands_alone(std::string_view text, std::size_t begin, std::size_t end) {
    bool before = false, after = false;
    text::for_each_char(text.substr(0, begin),
                        [&](char32_t c, std::size_t, std::size_t) { before = text::is_word_char(c); });
    text::for_each_char(text.substr(end), [&, first = true](char32_t c, std::size_t, std::size_t) mutable {
      if (first) after = text::is_word_char(c);
      first = false;
    });
    return !before && !after;
  }

  std::vector<AddedToken> tokens_;
};

struct Padding {
  std::optional<std::size_t> fixed;  // else the batch's longest
  bool left = false;
  // 0 means no rounding.
  std::size_t multiple_of = 0;
  std::uint32_t pad_id = 0;
};

// A missing or null entry means no padding. The strategy is either an object such as {"Fixed":
// 128} or the string "BatchLongest"; anything else fails the load.
text::Built<std::optional<Padding>> read_padding(const json& definition) {
  const auto it = definition.find("padding");
  if (it == definition.end() || it->is_null()) return std::nullopt;
  Padding padding;
  const auto& strategy = it->at("strategy");
  if (strategy.is_object() && strategy.contains("Fixed"))
    padding.fixed = strategy.at("Fixed").get<std::size_t>();
  else if (strategy != "BatchLongest")
    return std::unexpected("unknown padding strategy " + strategy.dump());
  const auto direction = it->value("direction", std::string("Right"));
  if (direction != "Right" && direction != "Left") return std::unexpected("unknown padding direction " + direction);
  padding.left = direction == "Left";
  if (const auto m = it->find("pad_to_multiple_of"); m != it->end() && !m->is_null())
    padding.multiple_of = m->get<std::size_t>();
  padding.pad_id = it->value("pad_id", std::uint32_t{0});
  return padding;
}

}  // namespace

// Every pointer but the model may be null, which skips that stage; from_json refuses a definition
// without a model.
struct Tokenizer::Parts {
  AddedTokenMatcher raw_tokens;         // matched in the text as given
  AddedTokenMatcher normalized_tokens;  // matched after normalization
  std::unique_ptr<Normalizer> normalizer;
  std::unique_ptr<PreTokenizer> pre_tokenizer;
  std::unique_ptr<TokenModel> model;
  std::unique_ptr<PostProcessor> post_processor;
  std::optional<Padding> padding;
};

Tokenizer::Tokenizer(std::unique_ptr<const Parts> parts) : parts_(std::move(parts)) {}
// Defaulted here, where Parts is complete, because unique_ptr needs the full type to delete it. A
// moved-from tokenizer has no parts and can only be assigned to or destroyed.
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

Result<Tokenizer> Tokenizer::from_json(std::string_view definition) {
  const auto failed = [](const std::string& why) {
    return std::unexpected(Error::embedding("failed to load tokenizer.json: " + why));
  };
  try {
    const auto root = json::parse(definition);
    if (!root.is_object()) return failed("the definition is not a JSON object");
    auto parts = std::make_unique<Parts>();
    // Gives a JSON null for an absent key. The null is static because a reference to it is
    // returned.
    const auto component = [&](const char* key) -> const json& {
      static const json null_value;
      const auto it = root.find(key);
      return it == root.end() ? null_value : *it;
    };
// Returns from from_json with the component's own message on failure, else moves the value into
// the target; the expression is evaluated once.
#define LS_BUILD(target, expression)            \
  do {                                          \
    auto built_ = (expression);                 \
    if (!built_) return failed(built_.error()); \
    target = std::move(*built_);                \
  } while (0)
    LS_BUILD(parts->normalizer, make_normalizer(component("normalizer")));
    LS_BUILD(parts->pre_tokenizer, make_pre_tokenizer(component("pre_tokenizer")));
    if (!root.contains("model")) return failed("the definition has no model");
    LS_BUILD(parts->model, make_token_model(root.at("model")));
    LS_BUILD(parts->post_processor, make_post_processor(component("post_processor")));
    LS_BUILD(parts->padding, read_padding(root));
#undef LS_BUILD
    // The normalizer has to be built by now, as token contents go through it. An absent list is
    // null here, over which the loop runs zero times.
    for (const auto& entry : component("added_tokens")) {
      AddedToken token{entry.at("content").get<std::string>(), entry.at("id").get<std::uint32_t>(),
                       entry.value("single_word", false), entry.value("lstrip", false), entry.value("rstrip", false)};
      const bool special = entry.value("special", false);
      // Unless the entry says otherwise, special tokens are matched raw and others after
      // normalization. Without a normalizer both texts are the same, so all go to the raw matcher.
      if (entry.value("normalized", !special) && parts->normalizer) {
        // The token must look like the text it is searched in: if the normalizer lowercases, "Foo"
        // has to be stored as "foo" to be found.
        token.content = parts->normalizer->normalize(token.content);
        parts->normalized_tokens.add(std::move(token));
      } else {
        parts->raw_tokens.add(std::move(token));
      }
    }
    parts->raw_tokens.freeze();
    parts->normalized_tokens.freeze();
    return Tokenizer(std::move(parts));
  } catch (const json::exception& e) {
    return failed(e.what());
  }
}

Result<Tokenizer> Tokenizer::from_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(Error::embedding("failed to load tokenizer.json: cannot read " + path.string()));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::unexpected(Error::embedding("failed to load tokenizer.json: cannot read " + path.string()));
  return from_json(content.str());
}

// Raw tokens are taken out first, so the normalizer never sees them. The index handed to the
// pre-tokenizer counts raw tokens too: with "<s>" as one, "a<s>b" gives "a" index 0 and "b" index
// 2. Pieces cut out of one section by normalized tokens share its index.
std::vector<std::uint32_t> Tokenizer::encode_content(std::string_view input) const {
  std::vector<std::uint32_t> ids;
  const auto& p = *parts_;
  const auto encode_plain = [&](std::string_view piece, std::size_t section) {
    std::vector<std::string> words{std::string(piece)};
    if (p.pre_tokenizer) words = p.pre_tokenizer->pre_tokenize(std::move(words), section);
    for (const auto& word : words) p.model->encode(word, ids);
  };
  const auto sections = p.raw_tokens.split(input);
  for (std::size_t index = 0; index < sections.size(); ++index) {
    const auto& section = sections[index];
    if (section.token) {
      ids.push_back(section.token->id);
      continue;
    }
    if (section.text.empty()) continue;
    // Kept in a named string because the sections split returns below are views into it.
    const std::string normalized =
        p.normalizer ? p.normalizer->normalize(std::string(section.text)) : std::string(section.text);
    for (const auto& sub : p.normalized_tokens.split(normalized)) {
      if (sub.token)
        ids.push_back(sub.token->id);
      else if (!sub.text.empty())
        encode_plain(sub.text, index);
    }
  }
  return ids;
}

Result<std::vector<Encoding>> Tokenizer::encode_batch(std::span<const std::string_view> texts) const {
  std::vector<Encoding> batch;
  batch.reserve(texts.size());
  const std::size_t added = parts_->post_processor ? parts_->post_processor->added_count() : 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!utils::is_valid_utf8(texts[i]))
      return std::unexpected(
          Error::embedding("tokenization failed: text " + std::to_string(i) + " is not valid UTF-8"));
    auto ids = encode_content(texts[i]);
    // With a limit of 512 and 2 added tokens, 510 content ids remain. The comparison comes first
    // because the unsigned subtraction would wrap when the limit is below the added count.
    if (max_tokens_) ids.resize(std::min(ids.size(), *max_tokens_ > added ? *max_tokens_ - added : 0));
    if (parts_->post_processor) ids = parts_->post_processor->process(std::move(ids));
    Encoding encoding;
    // Sized before ids is moved away; the post-processor's tokens count as real ones.
    encoding.attention_mask.assign(ids.size(), 1);
    encoding.ids = std::move(ids);
    batch.push_back(std::move(encoding));
  }
  pad(batch);
  return batch;
}

// Lengths 3 and 5 with multiple_of 8 give a target of 8, so 5 and 3 pad ids are inserted. A fixed
// target is rounded up as well, and an encoding already longer than the target is not cut. Ids and
// mask are filled on the same side to stay aligned.
void Tokenizer::pad(std::vector<Encoding>& batch) const {
  if (!parts_->padding) return;
  const auto& padding = *parts_->padding;
  std::size_t target = 0;
  if (padding.fixed) {
    target = *padding.fixed;
  } else {
    for (const auto& encoding : batch) target = std::max(target, encoding.ids.size());
  }
  if (padding.multiple_of > 0 && target % padding.multiple_of != 0)
    target += padding.multiple_of - target % padding.multiple_of;
  for (auto& encoding : batch) {
    if (encoding.ids.size() >= target) continue;
    const auto missing = target - encoding.ids.size();
    const auto at_ids = padding.left ? encoding.ids.begin() : encoding.ids.end();
    encoding.ids.insert(at_ids, missing, padding.pad_id);
    const auto at_mask = padding.left ? encoding.attention_mask.begin() : encoding.attention_mask.end();
    encoding.attention_mask.insert(at_mask, missing, 0);
  }
}

}  // namespace larkspindle::embeddings
