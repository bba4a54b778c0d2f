/*
 * Cuts text into the pieces that are later tokenized one by one, following a JSON definition. The
 * factory maps the definition's type to an object, compiling its pattern once so that later calls
 * only match. Most of these objects share a base that loops over the incoming pieces and lets a
 * subclass append its parts to one output list; a sequence instead feeds the whole list through
 * its members in turn. Bad definitions come back as error strings, and splitting itself changes no
 * state of the object.
 */
#include "core/embeddings/pre_tokenizers.hpp"

#include <nlohmann/json.hpp>

#include "core/embeddings/definition_json.hpp"
#include "core/embeddings/normalizers.hpp"

namespace larkspindle::embeddings {
namespace {

using fields::flag;
using nlohmann::json;
using text::Built;
using text::Segment;
using text::SplitBehavior;

// A pre-tokenizer that splits each piece on its own, independent of its neighbours.
class PieceSplitter : public PreTokenizer {
 public:
  // Final, so a subclass can change only how one piece is cut. Output follows input order, and a
  // piece may yield no part or many.
  std::vector<std::string> pre_tokenize(std::vector<std::string> pieces, std::size_t section) const final {
    std::vector<std::string> out;
    out.reserve(pieces.size());
    for (const auto& piece : pieces) split(piece, section, out);
    return out;
  }

 protected:
  // Implementations must append to `out` and leave what is there, since it already holds the parts
  // of earlier pieces.
  virtual void split(const std::string& piece, std::size_t section, std::vector<std::string>& out) const = 0;
};

// GPT-2's split: contractions, letters, digits, other symbols, each with one optional leading space.
constexpr const char* kByteLevelPattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

// Splits a piece, if it has a pattern, then rewrites each byte as a printable character, so that
// the parts contain no raw spaces or control bytes.
class ByteLevel final : public PieceSplitter {
 public:
  ByteLevel(bool add_prefix_space, std::optional<text::Pattern> pattern)
      : add_prefix_space_(add_prefix_space), pattern_(std::move(pattern)) {}

 private:
  void split(const std::string& piece, std::size_t, std::vector<std::string>& out) const override {
    // Lets a word at the start of a piece look like one after a space: "hello" becomes " hello",
    // while " hello" stays as it is. An empty piece becomes a single space.
    std::string text = add_prefix_space_ && !piece.starts_with(' ') ? " " + piece : piece;
    std::vector<std::string> parts;
    if (pattern_)
      text::split_pieces(text, text::segments_around(text.size(), pattern_->find_all(text)), SplitBehavior::isolated,
                         false, parts);
    else
      parts.push_back(std::move(text));
    const auto& alphabet = byte_level_alphabet();
    for (const auto& part : parts) {
      std::string mapped;
      // Twice the size always suffices, as no alphabet entry is longer than two UTF-8 bytes.
      mapped.reserve(part.size() * 2);
      // Works on bytes, not characters: a space becomes "Ġ", and "é" (bytes C3 A9) becomes the two
      // characters "Ã©". The unsigned type keeps bytes from 0x80 up from turning into negative
      // indexes.
      for (const unsigned char byte : part) mapped += alphabet[byte];
      out.push_back(std::move(mapped));
    }
  }

  bool add_prefix_space_;
  std::optional<text::Pattern> pattern_;
};

class Split final : public PieceSplitter {
 public:
  Split(text::Pattern pattern, SplitBehavior behavior, bool invert)
      : pattern_(std::move(pattern)), behavior_(behavior), invert_(invert) {}

 private:
  void split(const std::string& piece, std::size_t, std::vector<std::string>& out) const override {
    text::split_pieces(piece, text::segments_around(piece.size(), pattern_.find_all(piece)), behavior_, invert_, out);
  }

  text::Pattern pattern_;
  SplitBehavior behavior_;
  bool invert_;
};

// Splits on characters a predicate selects, with a fixed behaviour.
template <class Predicate>
class CharSplit final : public PieceSplitter {
 public:
  CharSplit(Predicate predicate, SplitBehavior behavior) : predicate_(predicate), behavior_(behavior) {}

 private:
  void split(const std::string& piece, std::size_t, std::vector<std::string>& out) const override {
    text::split_pieces(piece, text::segments_by_char(piece, predicate_), behavior_, false, out);
  }

  Predicate predicate_;
  SplitBehavior behavior_;
};

// Deduces the predicate's type, so the factory can pass a function without naming the template
// argument.
template <class Predicate>
std::unique_ptr<PreTokenizer> char_split(Predicate predicate, SplitBehavior behavior) {
  return std::make_unique<CharSplit<Predicate>>(predicate, behavior);
}

// Cuts in two passes: whitespace is dropped first, then each punctuation mark becomes a piece of
// its own. "Hello, world!" gives "Hello," and "world!", then "Hello", ",", "world" and "!".
class BertPreTokenizer final : public PieceSplitter {
 private:
  void split(const std::string& piece, std::size_t, std::vector<std::string>& out) const override {
    std::vector<std::string> words;
    text::split_pieces(piece, text::segments_by_char(piece, text::is_whitespace), SplitBehavior::removed, false, words);
    for (const auto& word : words)
      text::split_pieces(word, text::segments_by_char(word, text::is_punctuation), SplitBehavior::isolated, false, out);
  }
};

class Whitespace final : public PieceSplitter {
 public:
  explicit Whitespace(text::Pattern pattern) : pattern_(std::move(pattern)) {}

 private:
  // Keeps the matches and drops whatever lies between them, the reverse of splitting at a
  // separator. With the factory's pattern, "it's ok!" gives "it", "'", "s", "ok" and "!".
  void split(const std::string& piece, std::size_t, std::vector<std::string>& out) const override {
    for (const auto& [begin, end] : pattern_.find_all(piece)) out.push_back(piece.substr(begin, end - begin));
  }

  text::Pattern pattern_;
};

enum class PrependScheme { always, first, never };

// Makes spaces visible by replacing them with a marker, then cuts in front of each marker so that
// it stays with the word it precedes.
class Metaspace final : public PieceSplitter {
 public:
  Metaspace(std::string replacement, PrependScheme scheme, bool split)
      : replacement_(std::move(replacement)), scheme_(scheme), split_(split) {}

 private:
  void split(const std::string& piece, std::size_t section, std::vector<std::string>& out) const override {
    std::string text;
    // Going byte by byte is correct for UTF-8, because the byte of a space never occurs inside a
    // multi-byte character.
    for (const char c : piece) {
      if (c == ' ')
        text += replacement_;
      else
        text += c;
    }
    // The section number is the same for all pieces of one call, so `first` applies to each piece
    // of section 0 and to none of a later section.
    const bool prepend = scheme_ == PrependScheme::always || (scheme_ == PrependScheme::first && section == 0);
    // Runs after the replacement, so a leading space already counts as a marker and is not
    // doubled: "hi" and " hi" both become "▁hi".
    if (prepend && !text.starts_with(replacement_)) text = replacement_ + text;
    if (!split_) {
      out.push_back(std::move(text));
      return;
    }
    const auto pattern = text::Pattern::literal(replacement_);
    // "▁hey▁there" is cut into "▁hey" and "▁there".
    text::split_pieces(text, text::segments_around(text.size(), pattern.find_all(text)),
                       SplitBehavior::merged_with_next, false, out);
  }

  std::string replacement_;
  PrependScheme scheme_;
  bool split_;
};

// Each member receives the pieces the one before it produced, so their order matters. The section
// number passes through unchanged.
class Sequence final : public PreTokenizer {
 public:
  explicit Sequence(std::vector<std::unique_ptr<PreTokenizer>> parts) : parts_(std::move(parts)) {}
  std::vector<std::string> pre_tokenize(std::vector<std::string> pieces, std::size_t section) const override {
    for (const auto& part : parts_) pieces = part->pre_tokenize(std::move(pieces), section);
    return pieces;
  }

 private:
  std::vector<std::unique_ptr<PreTokenizer>> parts_;
};

// A missing or null `behavior` gives the fallback; a present one goes to the parser, whose error
// is handed on to the caller.
Built<SplitBehavior> behavior_of(const json& definition, SplitBehavior fallback) {
  const auto it = definition.find("behavior");
  if (it == definition.end() || it->is_null()) return fallback;
  return text::parse_split_behavior(it->get<std::string>());
}

}  // namespace

// Gives every byte its own character, so the mapping can be reversed. Built on the first call and
// shared from then on; the language makes that first initialisation thread-safe.
const std::array<std::string, 256>& byte_level_alphabet() {
  static const auto alphabet = [] {
    std::array<std::string, 256> out;
    // Starts just past the byte values, so a substitute never collides with a byte that stands for
    // itself.
    char32_t next = 256;
    for (int b = 0; b < 256; ++b) {
      // Printable bytes keep their own code point, the others take the next free one in byte
      // order: 0 becomes 256, 32 (space) becomes 288, "!" stays 33 and 127 becomes 289.
      const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
      text::append_utf8(out[static_cast<std::size_t>(b)], printable ? static_cast<char32_t>(b) : next++);
    }
    return out;
  }();
  return alphabet;
}

// Null JSON yields a null pointer rather than an error, so the caller must test the result before
// using it.
Built<std::unique_ptr<PreTokenizer>> make_pre_tokenizer(const json& definition) {
  if (definition.is_null()) return nullptr;
  const auto type = definition.at("type").get<std::string>();
  if (type == "ByteLevel") {
    std::optional<text::Pattern> pattern;
    // With use_regex off, the pattern stays empty and ByteLevel maps each piece whole.
    if (flag(definition, "use_regex", true)) {
      auto compiled = text::Pattern::compile(kByteLevelPattern);
      if (!compiled) return std::unexpected(compiled.error());
      pattern = std::move(*compiled);
    }
    return std::make_unique<ByteLevel>(flag(definition, "add_prefix_space", true), std::move(pattern));
  }
  if (type == "Split") {
    auto pattern = make_pattern(definition.at("pattern"));
    if (!pattern) return std::unexpected(pattern.error());
    auto behavior = behavior_of(definition, SplitBehavior::isolated);
    if (!behavior) return std::unexpected(behavior.error());
    return std::make_unique<Split>(std::move(*pattern), *behavior, flag(definition, "invert", false));
  }
  if (type == "Whitespace") {
    auto pattern = text::Pattern::compile(R"(\w+|[^\w\s]+)");
    if (!pattern) return std::unexpected(pattern.error());
    return std::make_unique<Whitespace>(std::move(*pattern));
  }
  if (type == "WhitespaceSplit") return char_split(text::is_whitespace, SplitBehavior::removed);
  if (type == "BertPreTokenizer") return std::make_unique<BertPreTokenizer>();
  if (type == "Punctuation") {
    auto behavior = behavior_of(definition, SplitBehavior::isolated);
    if (!behavior) return std::unexpected(behavior.error());
    return char_split(text::is_punctuation, *behavior);
  }
  if (type == "Digits") {
    const bool individual = flag(definition, "individual_digits", false);
    // "123" becomes "1", "2", "3" when digits are individual, and otherwise stays one piece, apart
    // from the text around it.
    return char_split(text::is_numeric, individual ? SplitBehavior::isolated : SplitBehavior::contiguous);
  }
  if (type == "Metaspace") {
    auto scheme = PrependScheme::always;
    // prepend_scheme wins when present. Only if it is missing or null does add_prefix_space
    // decide, where false means never and true or absent means always.
    if (const auto it = definition.find("prepend_scheme"); it != definition.end() && !it->is_null()) {
      const auto name = it->get<std::string>();
      if (name == "first")
        scheme = PrependScheme::first;
      else if (name == "never")
        scheme = PrependScheme::never;
      else if (name != "always")
        return std::unexpected("unknown Metaspace prepend_scheme " + name);
    } else if (!flag(definition, "add_prefix_space", true)) {
      scheme = PrependScheme::never;
    }
    const auto replacement = definition.value("replacement", std::string("\u2581"));
    return std::make_unique<Metaspace>(replacement, scheme, flag(definition, "split", true));
  }
  if (type == "Sequence") {
    // The factory passes itself on for the members, so sequences may nest; one bad member fails
    // the whole definition.
    auto parts = fields::components<PreTokenizer>(definition.at("pretokenizers"), make_pre_tokenizer);
    if (!parts) return std::unexpected(parts.error());
    return std::make_unique<Sequence>(std::move(*parts));
  }
  return std::unexpected("unknown pre-tokenizer " + type);
}

}  // namespace larkspindle::embeddings
