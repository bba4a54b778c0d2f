/*
 * Turns a glob into an RE2 expression in one left-to-right pass and compiles many such expressions
 * into one RE2::Set. glob_to_regex runs a one-shot Translator whose cursor pos_ and output out_
 * are shared by the main loop and the helpers for stars and classes; each helper moves the cursor
 * past what it consumed. The expressions work on bytes and carry no anchors, so they rely on
 * glob_regex_options and on the set's ANCHOR_BOTH. A GlobSet is filled with add, closed with
 * compile, then queried; until compile succeeds, queries find nothing.
 */
#include "core/processing/glob.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cctype>

#include "core/utils/text.hpp"

namespace larkspindle::processing {
namespace {

using ByteSet = std::bitset<256>;

// Bytes that are not word characters become hex escapes, so a "." in a glob is written \x{2e} and
// cannot act as a regex operator.
void append_byte(std::string& out, unsigned char c) {
  if (utils::is_ascii_word_char(static_cast<char>(c))) {
    out.push_back(static_cast<char>(c));
  } else {
    out += fmt::format("\\x{{{:02x}}}", c);
  }
}

// A byte set as an RE2 class; nothing when it is empty (a class that matches nothing).
std::optional<std::string> class_regex(const ByteSet& set) {
  if (set.none()) return std::nullopt;
  std::string out = "[";
  // Neighbouring bytes collapse into one range: a, b, c and x give [\x{61}-\x{63}\x{78}].
  for (int lo = 0; lo < 256; ++lo) {
    if (!set[lo]) continue;
    int hi = lo;
    while (hi + 1 < 256 && set[hi + 1]) ++hi;
    out += fmt::format("\\x{{{:02x}}}", lo);
    if (hi > lo) out += fmt::format("-\\x{{{:02x}}}", hi);
    lo = hi;
  }
  return out + "]";
}

bool add_posix_class(std::string_view name, ByteSet& set) {
  struct Named {
    std::string_view name;
    int (*test)(int);
  };
  static constexpr std::array<Named, 12> classes{{
      {"alnum", [](int c) { return static_cast<int>(std::isalnum(c)); }},
      {"alpha", [](int c) { return static_cast<int>(std::isalpha(c)); }},
      {"blank", [](int c) { return static_cast<int>(c == ' ' || c == '\t'); }},
      {"cntrl", [](int c) { return static_cast<int>(std::iscntrl(c)); }},
      {"digit", [](int c) { return static_cast<int>(std::isdigit(c)); }},
      {"graph", [](int c) { return static_cast<int>(std::isgraph(c)); }},
      {"lower", [](int c) { return static_cast<int>(std::islower(c)); }},
      {"print", [](int c) { return static_cast<int>(std::isprint(c)); }},
      {"punct", [](int c) { return static_cast<int>(std::ispunct(c)); }},
      {"space", [](int c) { return static_cast<int>(std::isspace(c)); }},
      {"upper", [](int c) { return static_cast<int>(std::isupper(c)); }},
      {"xdigit", [](int c) { return static_cast<int>(std::isxdigit(c)); }},
  }};
  for (const auto& named : classes) {
    if (named.name != name) continue;
    // Stopping at 127 keeps bytes above ASCII out of a named class, whatever the locale says.
    for (int c = 0; c < 128; ++c)
      if (named.test(c)) set.set(c);
    return true;
  }
  return false;
}

class Translator {
 public:
  Translator(std::string_view glob, GlobDialect dialect) : glob_(glob), dialect_(dialect) {}

  std::optional<std::string> run() {
    // Lets "." match a newline too, which a file name may contain.
    out_ = "(?s)";
    int depth = 0;  // open brace alternatives (standard dialect only)
    while (pos_ < glob_.size()) {
      const char c = glob_[pos_];
      if (c == '*') {
        star();
        continue;
      }
      // star() inspects the byte before the run, so it needs pos_ still on the first star; the
      // other cases start just after c.
      ++pos_;
      if (c == '?') {
        out_ += gitignore() ? "[^/]" : kUtf8Char;
      } else if (c == '[') {
        if (!bracket()) return std::nullopt;
      } else if (c == '\\') {
        if (pos_ == glob_.size()) return std::nullopt;
        append_byte(out_, static_cast<unsigned char>(glob_[pos_++]));
      } else if (!gitignore() && c == '{') {
        ++depth;
        out_ += "(?:";
      } else if (!gitignore() && c == ',' && depth > 0) {
        // Splits the innermost open group; at depth 0 a comma falls through to the literal case.
        out_ += "|";
      } else if (!gitignore() && c == '}') {
        if (depth == 0) return std::nullopt;
        --depth;
        out_ += ")";
      } else {
        append_byte(out_, static_cast<unsigned char>(c));
      }
    }
    if (depth != 0) return std::nullopt;
    return std::move(out_);
  }

 private:
  // One UTF-8 encoded character.
  static constexpr const char* kUtf8Char =
      "(?:[\\x{00}-\\x{7f}]|[\\x{c0}-\\x{df}][\\x{80}-\\x{bf}]|[\\x{e0}-\\x{ef}][\\x{80}-\\x{bf}]{2}|"
      "[\\x{f0}-\\x{f7}][\\x{80}-\\x{bf}]{3})";

  bool gitignore() const { return dialect_ == GlobDialect::gitignore; }

  // A run of stars. Two or more that form a whole path component span folders.
  void star() {
    const std::size_t start = pos_;
    while (pos_ < glob_.size() && glob_[pos_] == '*') ++pos_;
    const bool double_star = pos_ - start >= 2;
    const bool starts_component = start == 0 || glob_[start - 1] == '/';
    std::size_t slash_len = 0;  // the "/" (or git's "\/") that closes the component
    if (pos_ < glob_.size() && glob_[pos_] == '/') {
      slash_len = 1;
    } else if (gitignore() && glob_.substr(pos_, 2) == "\\/") {
      slash_len = 2;
    }
    const bool ends_component = pos_ == glob_.size() || slash_len > 0;
    if (double_star && starts_component && ends_component) {
      if (slash_len == 0) {
        out_ += ".*";
      } else {
        out_ += "(?:.*/)?";
        pos_ += slash_len;
      }
      return;
    }
    out_ += gitignore() ? "[^/]*" : ".*";
  }

  // A class after its "[", parsed as wildmatch does: a leading "]" is literal, "a-z" is a range, a
  // "-" at either end is literal, "\" escapes; in the gitignore dialect "[:name:]" is a POSIX class.
  bool bracket() {
    ByteSet set;
    bool negated = false;
    if (pos_ < glob_.size() && (glob_[pos_] == '!' || glob_[pos_] == '^')) {
      negated = true;
      ++pos_;
    }
    int prev = -1;  // last single character, the start of a possible range
    // Cleared only after the negation mark is skipped, so "]" is literal in both "[]a]" and
    // "[!]a]".
    bool first = true;
    while (true) {
      if (pos_ >= glob_.size()) return false;
      unsigned char c = static_cast<unsigned char>(glob_[pos_]);
      if (c == ']' && !first) {
        ++pos_;
        break;
      }
      first = false;
      ++pos_;
      if (c == '\\') {
        if (pos_ >= glob_.size()) return false;
        c = static_cast<unsigned char>(glob_[pos_++]);
      } else if (c == '-' && prev >= 0 && pos_ < glob_.size() && glob_[pos_] != ']') {
        unsigned char hi = static_cast<unsigned char>(glob_[pos_++]);
        if (hi == '\\') {
          if (pos_ >= glob_.size()) return false;
          hi = static_cast<unsigned char>(glob_[pos_++]);
        }
        // A reversed range adds nothing here, but its start is already in the set: "[z-a]" holds
        // just "z".
        for (int b = prev; b <= hi; ++b) set.set(static_cast<std::size_t>(b));
        // A range's end cannot start another one: "[a-c-e]" holds a, b, c, "-" and e.
        prev = -1;
        continue;
      } else if (gitignore() && c == '[' && pos_ < glob_.size() && glob_[pos_] == ':') {
        const auto close = glob_.find(']', pos_ + 1);
        if (close == std::string_view::npos) return false;
        // The first test keeps the opening colon from also counting as the closing one, as in
        // "[[:]". For "[[:digit:]]" pos_ is 2 and close is 9, so the name is the 5 bytes from 3
        // and parsing resumes at 10.
        if (close > pos_ + 1 && glob_[close - 1] == ':') {
          if (!add_posix_class(glob_.substr(pos_ + 1, close - pos_ - 2), set)) return false;
          pos_ = close + 1;
          prev = -1;
          continue;
        }
        // No ":]": the "[" is an ordinary member.
      }
      set.set(c);
      prev = c;
    }
    if (negated) set.flip();
    // Must follow the flip, which would put "/" back: "[!a]" ends with 254 bytes.
    if (gitignore()) set.reset('/');
    auto regex = class_regex(set);
    // An empty class, such as "[/]" in the gitignore dialect, rejects the whole glob.
    if (!regex) return false;
    out_ += *regex;
    return true;
  }

  std::string_view glob_;
  GlobDialect dialect_;
  std::size_t pos_ = 0;
  std::string out_;
};

}  // namespace

std::optional<std::string> glob_to_regex(std::string_view glob, GlobDialect dialect) {
  return Translator(glob, dialect).run();
}

const RE2::Options& glob_regex_options() {
  static const RE2::Options options = [] {
    RE2::Options o;
    // Makes \x{e9} mean the single byte e9; in UTF-8 mode it would stand for a two-byte sequence.
    o.set_encoding(RE2::Options::EncodingLatin1);
    o.set_case_sensitive(true);
    o.set_log_errors(false);
    // 64 MiB, shared by all the globs of a set; compile() can fail when they need more.
    o.set_max_mem(64 << 20);
    return o;
  }();
  return options;
}

GlobSet::GlobSet() : set_(glob_regex_options(), RE2::ANCHOR_BOTH) {}

// Must come before compile(), as RE2 refuses later additions. A rejected glob takes no position,
// so a caller's parallel list may grow only on true.
bool GlobSet::add(std::string_view glob, GlobDialect dialect) {
  const auto regex = glob_to_regex(glob, dialect);
  if (!regex || set_.Add(*regex, nullptr) < 0) return false;
  ++size_;
  return true;
}

bool GlobSet::compile() {
  // An empty set is never compiled and simply matches nothing.
  compiled_ = size_ > 0 && set_.Compile();
  return compiled_;
}

std::vector<int> GlobSet::matching(std::string_view text) const {
  std::vector<int> hits;
  if (compiled_) set_.Match(text, &hits);
  return hits;
}

// Passing no vector asks RE2 only whether something matches, without collecting positions.
bool GlobSet::matches_any(std::string_view text) const { return compiled_ && set_.Match(text, nullptr); }

}  // namespace larkspindle::processing
