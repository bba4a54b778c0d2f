/*
 * Builds a word encoder from the model section of a definition and turns words into vocabulary
 * ids. make_token_model picks a builder by type; the builder reads the vocabulary, checks the
 * tokens it refers to and hands over an encoder that encode does not change. WordPiece cuts a word
 * from the left into the longest entries, while Bpe starts from single characters and joins
 * neighbours by rank. Both append to the caller's list, so the ids of earlier words stay in front.
 */
#include "core/embeddings/token_models.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <queue>
#include <string>
#include <unordered_map>

#include "core/embeddings/definition_json.hpp"
#include "core/utils/text_hash.hpp"

namespace larkspindle::embeddings {
namespace {

using fields::optional_string;
using nlohmann::json;
using text::Built;

// Vocabulary lookups by string view, without building a key string.
using Vocab = utils::TextMap<std::uint32_t>;

Vocab read_vocab(const json& object) {
  Vocab vocab;
  vocab.reserve(object.size());
  for (const auto& [token, id] : object.items()) vocab.emplace(token, id.get<std::uint32_t>());
  return vocab;
}

std::optional<std::uint32_t> find(const Vocab& vocab, std::string_view token) {
  const auto it = vocab.find(token);
  if (it == vocab.end()) return std::nullopt;
  return it->second;
}

// Greedy longest-match-first over the characters of a word; a word with a part no entry matches
// is one unknown token.
class WordPiece final : public TokenModel {
 public:
  WordPiece(Vocab vocab, std::uint32_t unk_id, std::string prefix, std::size_t max_chars)
      : vocab_(std::move(vocab)), unk_id_(unk_id), prefix_(std::move(prefix)), max_chars_(max_chars) {}

  // Works on character indexes, so a piece never ends inside a UTF-8 sequence. Say the vocabulary
  // has only "un" and "##able" and the prefix is "##": "unable" is tried whole, then one character
  // shorter each time until "un" matches at end 2; the rest is looked up as "##able" and matches
  // at once. An empty word adds no id.
  void encode(std::string_view word, std::vector<std::uint32_t>& ids) const override {
    std::vector<std::size_t> bounds;  // byte offset of each character, then the end
    text::for_each_char(word, [&](char32_t, std::size_t offset, std::size_t) { bounds.push_back(offset); });
    // bounds holds only character starts here, so its size is the character count: with a limit of
    // 100, a word of 101 characters becomes unknown.
    if (bounds.size() > max_chars_) {
      ids.push_back(unk_id_);
      return;
    }
    bounds.push_back(word.size());
    // Where this word's ids begin. A failed match cuts back to here, taking away its own pieces
    // but not the ids of earlier words.
    const auto first = ids.size();
    std::string candidate;
    std::size_t start = 0;  // index into bounds
    while (start + 1 < bounds.size()) {
      std::optional<std::uint32_t> found;
      std::size_t end = bounds.size() - 1;
      for (; end > start; --end) {
        const auto piece = word.substr(bounds[start], bounds[end] - bounds[start]);
        if (start == 0) {
          found = find(vocab_, piece);
        } else {
          candidate.assign(prefix_).append(piece);
          found = find(vocab_, candidate);
        }
        if (found) break;
      }
      if (!found) {
        ids.resize(first);
        ids.push_back(unk_id_);
        return;
      }
      ids.push_back(*found);
      start = end;
    }
  }

 private:
  Vocab vocab_;
  std::uint32_t unk_id_;
  std::string prefix_;
  std::size_t max_chars_;
};

// Byte-pair encoding: the characters of a word are merged pair by pair, the pair of lowest rank
// first and the leftmost among equals, until no ranked pair is left.
class Bpe final : public TokenModel {
 public:
  struct Merge {
    std::uint32_t rank;
    std::uint32_t id;  // the id of the merged token
  };

  Bpe(Vocab vocab, std::unordered_map<std::uint64_t, Merge> merges, std::optional<std::uint32_t> unk_id,
      std::string prefix, std::string suffix, bool fuse_unk, bool byte_fallback, bool ignore_merges)
      : vocab_(std::move(vocab)),
        merges_(std::move(merges)),
        unk_id_(unk_id),
        prefix_(std::move(prefix)),
        suffix_(std::move(suffix)),
        fuse_unk_(fuse_unk),
        byte_fallback_(byte_fallback),
        ignore_merges_(ignore_merges) {}

  // Packs the ordered pair into one map key, so that (1, 2) gives 4294967298 and (2, 1) gives
  // 8589934593. Left is widened first, as a 32-bit value cannot be shifted by 32.
  static std::uint64_t pair_key(std::uint32_t left, std::uint32_t right) {
    return (static_cast<std::uint64_t>(left) << 32) | right;
  }

  void encode(std::string_view word, std::vector<std::uint32_t>& ids) const override {
    if (word.empty()) return;
    // The flag does not turn merging off: the whole word is tried first, without prefix or suffix,
    // and a word that is no entry still goes through the merges.
    if (ignore_merges_) {
      if (const auto id = find(vocab_, word)) {
        ids.push_back(*id);
        return;
      }
    }
    std::vector<Symbol> symbols = initial_symbols(word);
    merge_all(symbols);
    for (const auto& symbol : symbols)
      if (symbol.alive) ids.push_back(symbol.id);
  }

 private:
  // A node of a doubly linked list kept in a vector: prev and next are indexes, -1 at the ends. A
  // node merged into its left neighbour stays in place with alive false, so the positions held by
  // queued candidates stay valid.
  struct Symbol {
    std::uint32_t id;
    int prev;
    int next;
    bool alive = true;
  };

  // Gives the characters their starting ids. The prefix goes on all but the first and the suffix
  // on the last: with suffix "</w>" and no prefix, "low" is looked up as "l", "o", "w</w>". A
  // character not found is tried as bytes if enabled, then as the unknown token.
  std::vector<Symbol> initial_symbols(std::string_view word) const {
    std::vector<Symbol> symbols;
    std::vector<std::pair<std::size_t, std::size_t>> chars;
    text::for_each_char(word,
                        [&](char32_t, std::size_t offset, std::size_t length) { chars.emplace_back(offset, length); });
    bool previous_unknown = false;
    std::string candidate;
    for (std::size_t i = 0; i < chars.size(); ++i) {
      const auto piece = word.substr(chars[i].first, chars[i].second);
      candidate.clear();
      if (i > 0) candidate += prefix_;
      candidate += piece;
      if (i + 1 == chars.size()) candidate += suffix_;
      if (const auto id = find(vocab_, candidate)) {
        push(symbols, *id);
        previous_unknown = false;
        continue;
      }
      if (byte_fallback_) {
        std::vector<std::uint32_t> bytes;
        for (const unsigned char byte : piece)
          if (const auto id = find(vocab_, fmt::format("<0x{:02X}>", byte))) bytes.push_back(*id);
        // All bytes or none: "é" needs both "<0xC3>" and "<0xA9>", else it counts as unknown.
        if (bytes.size() == piece.size()) {
          for (const auto id : bytes) push(symbols, id);
          previous_unknown = false;
          continue;
        }
      }
      if (!unk_id_) continue;  // no unknown token: the character is dropped
      // With fuse_unk a run of unknown characters yields one id; a character found in between,
      // whole or by its bytes, ends the run.
      if (!(fuse_unk_ && previous_unknown)) push(symbols, *unk_id_);
      previous_unknown = true;
    }
    return symbols;
  }

  static void push(std::vector<Symbol>& symbols, std::uint32_t id) {
    const int index = static_cast<int>(symbols.size());
    symbols.push_back({id, index - 1, -1});
    if (index > 0) symbols[static_cast<std::size_t>(index) - 1].next = index;
  }

  // Takes the best pair from a heap instead of rescanning the word. For a b c with merges b+c at
  // rank 0, a+bc at rank 1 and a+b at rank 2, b+c is joined first, which queues a+bc; that gives
  // abc, and the old a+b entry is dropped when popped because position 0 no longer holds a.
  void merge_all(std::vector<Symbol>& symbols) const {
    struct Candidate {
      std::uint32_t rank;
      int pos;
      std::uint32_t left, right, id;
      bool operator>(const Candidate& o) const { return rank != o.rank ? rank > o.rank : pos > o.pos; }
    };
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
    // Queues the pair starting at pos if it has a merge. The ids are copied into the entry so that
    // a later change to either symbol can be noticed.
    const auto consider = [&](int pos) {
      if (pos < 0) return;
      const auto& left = symbols[static_cast<std::size_t>(pos)];
      if (left.next < 0) return;
      const auto right = symbols[static_cast<std::size_t>(left.next)].id;
      const auto it = merges_.find(pair_key(left.id, right));
      if (it != merges_.end()) queue.push({it->second.rank, pos, left.id, right, it->second.id});
    };
    for (int i = 0; i + 1 < static_cast<int>(symbols.size()); ++i) consider(i);
    while (!queue.empty()) {
      const auto top = queue.top();
      queue.pop();
      auto& left = symbols[static_cast<std::size_t>(top.pos)];
      // Entries made stale by an earlier merge no longer describe their pair.
      if (!left.alive || left.id != top.left || left.next < 0) continue;
      auto& right = symbols[static_cast<std::size_t>(left.next)];
      if (right.id != top.right) continue;
      left.id = top.id;
      right.alive = false;
      left.next = right.next;
      if (right.next >= 0) symbols[static_cast<std::size_t>(right.next)].prev = top.pos;
      // Only the pairs on either side of the new symbol have changed, so only they can offer new
      // merges.
      consider(left.prev);
      consider(top.pos);
    }
  }

  Vocab vocab_;
  std::unordered_map<std::uint64_t, Merge> merges_;
  std::optional<std::uint32_t> unk_id_;
  std::string prefix_, suffix_;
  bool fuse_unk_, byte_fallback_, ignore_merges_;
};

// The unknown token must exist, as encode has no other result for a word it cannot cover.
Built<std::unique_ptr<TokenModel>> make_word_piece(const json& definition) {
  auto vocab = read_vocab(definition.at("vocab"));
  const auto unk = definition.value("unk_token", std::string("[UNK]"));
  const auto unk_id = find(vocab, unk);
  if (!unk_id) return std::unexpected("WordPiece unk_token " + unk + " is not in the vocabulary");
  const auto prefix = optional_string(definition, "continuing_subword_prefix").value_or("##");
  const auto max_chars = definition.value("max_input_chars_per_word", std::size_t{100});
  return std::make_unique<WordPiece>(std::move(vocab), *unk_id, prefix, max_chars);
}

// Turns the merge list into a map from id pairs to rank and result. The position in the list is
// the rank, so earlier merges are applied first. The result's id is looked up here, once, so
// merging later works on ids without building strings.
Built<std::unique_ptr<TokenModel>> make_bpe(const json& definition) {
  if (const auto it = definition.find("dropout"); it != definition.end() && !it->is_null() && it->get<double>() > 0)
    return std::unexpected("BPE dropout is not supported");
  auto vocab = read_vocab(definition.at("vocab"));
  std::unordered_map<std::uint64_t, Bpe::Merge> merges;
  const auto& list = definition.at("merges");
  merges.reserve(list.size());
  const auto prefix = optional_string(definition, "continuing_subword_prefix").value_or("");
  std::uint32_t rank = 0;
  for (const auto& entry : list) {
    std::string left, right;
    if (entry.is_string()) {
      // "a b": a merge of two tokens, written with one space between them.
      const auto& line = entry.get_ref<const std::string&>();
      // "a b c" is refused because the split would be ambiguous; a token that contains a space
      // needs the array form below.
      const auto space = line.find(' ');
      if (space == std::string::npos || line.find(' ', space + 1) != std::string::npos)
        return std::unexpected("BPE merge \"" + line + "\" is not two tokens");
      left = line.substr(0, space);
      right = line.substr(space + 1);
    } else {
      if (!entry.is_array() || entry.size() != 2)
        return std::unexpected("BPE merge " + entry.dump() + " is not a pair");
      left = entry[0].get<std::string>();
      right = entry[1].get<std::string>();
    }
    const auto left_id = find(vocab, left);
    const auto right_id = find(vocab, right);
    // A merged right part loses its continuation prefix.
    const auto tail = !prefix.empty() && right.starts_with(prefix) ? right.substr(prefix.size()) : right;
    // With prefix "##", "un" and "##able" make "unable"; the left part keeps its prefix, so "##a"
    // and "##b" make "##ab".
    const auto merged_id = find(vocab, left + tail);
    if (!left_id || !right_id || !merged_id)
      return std::unexpected("BPE merge \"" + left + " " + right + "\" names a token outside the vocabulary");
    // A repeated pair keeps its first, lower rank. The gap this leaves in the ranks has no effect,
    // as they are only compared.
    merges.try_emplace(Bpe::pair_key(*left_id, *right_id), Bpe::Merge{rank, *merged_id});
    ++rank;
  }
  std::optional<std::uint32_t> unk_id;
  if (const auto unk = optional_string(definition, "unk_token")) {
    unk_id = find(vocab, *unk);
    if (!unk_id) return std::unexpected("BPE unk_token " + *unk + " is not in the vocabulary");
  }
  const auto flag = [&](const char* key) { return fields::flag(definition, key, false); };
  return std::make_unique<Bpe>(std::move(vocab), std::move(merges), unk_id, prefix,
                               optional_string(definition, "end_of_word_suffix").value_or(""), flag("fuse_unk"),
                               flag("byte_fallback"), flag("ignore_merges"));
}

}  // namespace

// The type is matched exactly. A missing key throws a json::exception instead of returning an
// error; Tokenizer::from_json catches it.
Built<std::unique_ptr<TokenModel>> make_token_model(const json& definition) {
  const auto type = definition.at("type").get<std::string>();
  if (type == "WordPiece") return make_word_piece(definition);
  if (type == "BPE") return make_bpe(definition);
  return std::unexpected("unknown model " + type);
}

}  // namespace larkspindle::embeddings
