/*
 * Turns a JSON definition into an object that rewrites UTF-8 text before it is tokenized.
 * make_normalizer picks the class from the "type" key and copies the settings into it; for a
 * "Sequence" it calls itself for the parts, so definitions can nest. The resulting normalize calls
 * take a string and return the changed one, which lets Sequence pass the output of one step to the
 * next. Work that needs Unicode tables goes through ICU, partly by way of its UTF-16 strings.
 */
#include "core/embeddings/normalizers.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "core/embeddings/definition_json.hpp"

namespace larkspindle::embeddings {
namespace {

using fields::flag;
using nlohmann::json;
using text::Built;

// ICU replaces malformed UTF-8 with U+FFFD here, so text that passes through this pair of helpers
// comes out as valid UTF-8, though not always byte for byte the same.
icu::UnicodeString to_icu(const std::string& s) { return icu::UnicodeString::fromUTF8(s); }
std::string from_icu(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

enum class Form { nfc, nfd, nfkc, nfkd };

// NFD splits U+00E9 into "e" and U+0301, and NFC joins them again; the two K forms also replace
// compatibility characters, such as the single-character ligature "fi" by two letters. If ICU
// reports an error, the input is returned unchanged. The instances are shared ones owned by ICU
// and must not be deleted.
std::string unicode_normalize(const std::string& s, Form form) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = nullptr;
  switch (form) {
    case Form::nfc:
      normalizer = icu::Normalizer2::getNFCInstance(status);
      break;
    case Form::nfd:
      normalizer = icu::Normalizer2::getNFDInstance(status);
      break;
    case Form::nfkc:
      normalizer = icu::Normalizer2::getNFKCInstance(status);
      break;
    case Form::nfkd:
      normalizer = icu::Normalizer2::getNFKDInstance(status);
      break;
  }
  if (U_FAILURE(status)) return s;
  const auto result = normalizer->normalize(to_icu(s), status);
  return U_FAILURE(status) ? s : from_icu(result);
}

// The root locale keeps the result independent of the machine's settings; under a Turkish locale
// "I" would become a dotless i and no longer match the vocabulary.
std::string lowercase(const std::string& s) {
  auto u = to_icu(s);
  u.toLower(icu::Locale::getRoot());  // full mappings, final sigma included
  return from_icu(u);
}

std::string remove_nonspacing_marks(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  text::for_each_char(s, [&](char32_t c, std::size_t offset, std::size_t length) {
    // Tests single code points and does not decompose: "e" followed by U+0301 loses the mark, but
    // the precomposed U+00E9 is a letter and stays.
    if (u_charType(static_cast<UChar32>(c)) != U_NON_SPACING_MARK) out.append(s, offset, length);
  });
  return out;
}

class UnicodeForm final : public Normalizer {
 public:
  explicit UnicodeForm(Form form) : form_(form) {}
  std::string normalize(std::string text) const override { return unicode_normalize(text, form_); }

 private:
  Form form_;
};

class Lowercase final : public Normalizer {
 public:
  std::string normalize(std::string text) const override { return lowercase(text); }
};

class Strip final : public Normalizer {
 public:
  Strip(bool left, bool right) : left_(left), right_(right) {}
  std::string normalize(std::string text) const override { return std::string(text::trim(text, left_, right_)); }

 private:
  bool left_, right_;
};

// Relies on an earlier NFD or NFKD step in the same Sequence to remove accents from precomposed
// letters.
class StripAccents final : public Normalizer {
 public:
  std::string normalize(std::string text) const override { return remove_nonspacing_marks(text); }
};

class Replace final : public Normalizer {
 public:
  Replace(text::Pattern pattern, std::string content) : pattern_(std::move(pattern)), content_(std::move(content)) {}
  std::string normalize(std::string text) const override {
    std::string out;
    std::size_t at = 0;
    // Copies the gap before each match, then the replacement. This needs matches in ascending
    // order without overlap, or begin - at would wrap around. For "a--b" with pattern "--" and
    // content "_", the match is [1, 3): "a", "_", then the rest from 3, giving "a_b". The content
    // is inserted as it stands, with no group references.
    for (const auto& [begin, end] : pattern_.find_all(text)) {
      out.append(text, at, begin - at);
      out += content_;
      at = end;
    }
    out.append(text, at);
    return out;
  }

 private:
  text::Pattern pattern_;
  std::string content_;
};

class Prepend final : public Normalizer {
 public:
  explicit Prepend(std::string prefix) : prefix_(std::move(prefix)) {}
  // Empty text stays empty, so the prefix never turns nothing into a token.
  std::string normalize(std::string text) const override { return text.empty() ? text : prefix_ + text; }

 private:
  std::string prefix_;
};

// CJK ideographs that BERT surrounds with spaces.
bool is_chinese_char(char32_t c) {
  // Ideographs only: Hiragana such as U+3042 and Hangul such as U+AC00 lie outside these ranges
  // and get no spaces.
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B820 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// Tab, line feed and carriage return count as white space, not as control characters.
bool is_control(char32_t c) {
  if (c == '\t' || c == '\n' || c == '\r') return false;
  // The mask covers the whole "other" group: besides control codes also format characters such as
  // U+200D, private-use, surrogate and unassigned code points.
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_C_MASK) != 0;
}

class BertNormalizer final : public Normalizer {
 public:
  BertNormalizer(bool clean_text, bool chinese_chars, bool strip_accents, bool lowercase)
      : clean_text_(clean_text), chinese_chars_(chinese_chars), strip_accents_(strip_accents), lowercase_(lowercase) {}

  std::string normalize(std::string text) const override {
    // Cleaning and spacing share one pass. It writes to a second buffer because the offsets refer
    // to the original text, which must not change during the walk.
    if (clean_text_ || chinese_chars_) {
      std::string out;
      out.reserve(text.size());
      text::for_each_char(text, [&](char32_t c, std::size_t offset, std::size_t length) {
        if (clean_text_) {
          if (c == 0 || c == 0xFFFD || is_control(c)) return;
          // One space for each character, without collapsing: "a", carriage return, line feed, "b"
          // becomes "a", two spaces, "b".
          if (text::is_whitespace(c)) {
            out += ' ';
            return;
          }
        }
        // Each ideograph gets its own pair of spaces, so two in a row have two spaces between them
        // and are split into separate words later.
        if (chinese_chars_ && is_chinese_char(c)) {
          out += ' ';
          out.append(text, offset, length);
          out += ' ';
          return;
        }
        out.append(text, offset, length);
      });
      text = std::move(out);
    }
    if (lowercase_) text = lowercase(text);
    // Decomposes first so that the mark can be dropped on its own. The text is not recomposed
    // afterwards: a Hangul syllable such as U+AC00 remains as its separate jamo.
    if (strip_accents_) text = remove_nonspacing_marks(unicode_normalize(text, Form::nfd));
    return text;
  }

 private:
  bool clean_text_, chinese_chars_, strip_accents_, lowercase_;
};

class Sequence final : public Normalizer {
 public:
  explicit Sequence(std::vector<std::unique_ptr<Normalizer>> parts) : parts_(std::move(parts)) {}
  std::string normalize(std::string text) const override {
    // The order of the parts is significant, as each sees the previous one's output. With no parts
    // the text comes back unchanged.
    for (const auto& part : parts_) text = part->normalize(std::move(text));
    return text;
  }

 private:
  std::vector<std::unique_ptr<Normalizer>> parts_;
};

}  // namespace

Built<text::Pattern> make_pattern(const json& pattern) {
  // "String" is matched literally, so "." means a full stop, and it wins if both keys are present.
  // A "Regex" that does not compile comes back as an error value.
  if (pattern.contains("String")) return text::Pattern::literal(pattern.at("String").get<std::string>());
  if (pattern.contains("Regex")) return text::Pattern::compile(pattern.at("Regex").get<std::string>());
  return std::unexpected("unknown pattern " + pattern.dump());
}

Built<std::unique_ptr<Normalizer>> make_normalizer(const json& definition) {
  // A null definition is a success holding a null pointer, meaning no normalization; callers must
  // test the pointer before using it.
  if (definition.is_null()) return nullptr;
  // A missing or wrongly typed key throws a nlohmann exception, here and in the branches below,
  // whereas an unknown type is returned as an error value. Callers have to reckon with both.
  const auto type = definition.at("type").get<std::string>();
  if (type == "NFC") return std::make_unique<UnicodeForm>(Form::nfc);
  if (type == "NFD") return std::make_unique<UnicodeForm>(Form::nfd);
  if (type == "NFKC") return std::make_unique<UnicodeForm>(Form::nfkc);
  if (type == "NFKD") return std::make_unique<UnicodeForm>(Form::nfkd);
  if (type == "Lowercase") return std::make_unique<Lowercase>();
  if (type == "StripAccents") return std::make_unique<StripAccents>();
  if (type == "Strip")
    return std::make_unique<Strip>(flag(definition, "strip_left", true), flag(definition, "strip_right", true));
  if (type == "Prepend") return std::make_unique<Prepend>(definition.at("prepend").get<std::string>());
  if (type == "Replace") {
    auto pattern = make_pattern(definition.at("pattern"));
    if (!pattern) return std::unexpected(pattern.error());
    return std::make_unique<Replace>(std::move(*pattern), definition.at("content").get<std::string>());
  }
  if (type == "BertNormalizer") {
    // Read first because it doubles as the default for strip_accents: {"lowercase": false} alone
    // turns both off, while adding "strip_accents": true keeps the case but drops the accents.
    const bool lower = flag(definition, "lowercase", true);
    // Accents follow the lowercasing when the definition leaves them unset.
    return std::make_unique<BertNormalizer>(flag(definition, "clean_text", true),
                                            flag(definition, "handle_chinese_chars", true),
                                            flag(definition, "strip_accents", lower), lower);
  }
  if (type == "Sequence") {
    // Builds each part through this same function; if that fails, its error becomes the error of
    // the whole definition.
    auto parts = fields::components<Normalizer>(definition.at("normalizers"), make_normalizer);
    if (!parts) return std::unexpected(parts.error());
    return std::make_unique<Sequence>(std::move(*parts));
  }
  return std::unexpected("unknown normalizer " + type);
}

}  // namespace larkspindle::embeddings
