/*
 * Finds repeated code among the functions, classes and methods stored in the database. Bodies are
 * loaded and normalised so that comments, literals and most names no longer matter, then hashed;
 * equal hashes make a Type1 pair, and otherwise the overlap of the two token sets decides between
 * Type2, Type3 and no match. Comparison relies on the normalised text and hash being filled in
 * first, and runs in parallel within chunks, with one limit on listed pairs shared by all chunks.
 * The pairs are then counted by type, grouped and turned into recommendations, and separate
 * functions render pairs and the left-out count as findings.
 */
#include "core/analysis/clones.hpp"

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_map>

#include "core/analysis/code_smells.hpp"
#include "core/analysis/maintained_code.hpp"
#include "core/analysis/patterns.hpp"
#include "core/database/guarded.hpp"
#include "core/log.hpp"
#include "core/utils/security.hpp"
#include "core/utils/static_regex.hpp"
#include "core/utils/text.hpp"

namespace larkspindle::analysis {

namespace {

const larkspindle::log::Logger logger{"larkspindle_core::analysis::clone_detection"};

constexpr std::string_view kFragmentQuery =
    "SELECT id, type, name, file_path, start_line, end_line, language, body\n"
    "FROM entities WHERE type IN ('function', 'class', 'method')";

// The bound is exclusive: a similarity of 0.96 gives Type2, while exactly 0.95 still gives Type3.
constexpr double kType2Above = 0.95;

// Matches ASCII names only, so letters outside ASCII stay in the normalised text as written. The
// static keeps one compiled pattern for all calls.
const RE2& ident_re() {
  static const auto re = builtin_regex(R"(\b([a-zA-Z_][a-zA-Z0-9_]*)\b)");
  return *re;
}

bool ranges_overlap(const CodeFragment& a, const CodeFragment& b) {
  return a.file_path == b.file_path && a.start_line <= b.end_line && b.start_line <= a.end_line;
}

// Each fragment's distinct normalised tokens as sorted ids, interned once for the whole list so
// that a comparison is one merge of two integer lists.
std::vector<std::vector<std::uint32_t>> token_sets(const std::vector<CodeFragment>& fragments) {
  // Two lookups: the raw spelling avoids normalising a repeated token again, and the normalised
  // form lets different spellings of one token share an id.
  std::unordered_map<std::string, std::uint32_t> id_of_normalized;
  std::unordered_map<std::string_view, std::uint32_t> id_of_raw;  // views into the fragments
  std::vector<std::vector<std::uint32_t>> sets(fragments.size());
  for (std::size_t f = 0; f < fragments.size(); ++f) {
    const std::string_view text = fragments[f].normalized_code;
    auto& set = sets[f];
    // Tokens are the stretches between blanks. At the last one find returns npos, which min clamps
    // to the text's size, so `from` ends one past the end and the loop stops.
    for (std::size_t from = 0; from < text.size();) {
      const auto end = std::min(text.find(' ', from), text.size());
      const auto raw = text.substr(from, end - from);
      from = end + 1;
      auto it = id_of_raw.find(raw);
      if (it == id_of_raw.end()) {
        // The count before insertion is the next free id, which keeps ids dense; try_emplace
        // ignores it when the normalised form is already known.
        const auto next = static_cast<std::uint32_t>(id_of_normalized.size());
        const auto id = id_of_normalized.try_emplace(normalize_token(raw), next).first->second;
        it = id_of_raw.emplace(raw, id).first;
      }
      set.push_back(it->second);
    }
    // The merge in jaccard needs sorted lists without duplicates. A token used five times
    // therefore weighs the same as one used once.
    std::ranges::sort(set);
    set.erase(std::unique(set.begin(), set.end()), set.end());
  }
  return sets;
}

double jaccard(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, double threshold) {
  const auto [small, large] = std::minmax(a.size(), b.size());
  if (large == 0) return 0.0;
  // The index is at most small / large: a pair that cannot reach the threshold is not merged.
  if (static_cast<double>(small) / static_cast<double>(large) < threshold) return 0.0;
  const std::size_t common = shared_count(a, b);
  // The union is both sizes less the shared tokens, which would otherwise count twice: sets of 4
  // and 5 with 3 in common give 3 / (4 + 5 - 3) = 0.5.
  return static_cast<double>(common) / static_cast<double>(a.size() + b.size() - common);
}

ClonePair make_pair(const CodeFragment& a, const CodeFragment& b, double similarity, CloneType type) {
  // The values are matched by position, and several neighbours are of the same kind, so swapping
  // two of them here would compile and silently mix up source and target.
  return {a.file_path,
          b.file_path,
          a.name,
          b.name,
          a.entity_type,
          b.entity_type,
          a.code,
          b.code,
          similarity,
          {a.start_line, a.end_line},
          {b.start_line, b.end_line},
          type};
}

// Holds an index instead of the fragment's data, so that the names and code are gathered only for
// matches that make it into the result.
struct Match {
  std::size_t target;
  double similarity;
  CloneType type;
};

// Source rows compared at once: each keeps at most the room left for pairs, so a pass holds a
// bounded number of matches however many fragments are alike.
constexpr std::size_t kRowsPerPass = 256;

// Compares fragments [begin, end) among themselves; the pairs of each source row in target order,
// kept while there is room and counted after.
void compare_chunk(const std::vector<CodeFragment>& fragments, const std::vector<std::vector<std::uint32_t>>& sets,
                   std::size_t begin, std::size_t end, double threshold, std::size_t max_pairs, FoundClones& out) {
  for (std::size_t from = begin; from < end; from += kRowsPerPass) {
    const std::size_t to = std::min(from + kRowsPerPass, end);
    // Taking the minimum first keeps the unsigned subtraction from wrapping. With a limit of 1000
    // and 990 pairs found, each row may keep 10; once the limit is reached the room is 0 and rows
    // only count.
    const std::size_t room = max_pairs - std::min(max_pairs, out.pairs.size());
    std::vector<std::vector<Match>> rows(to - from);
    std::vector<std::uint64_t> beyond_room(to - from, 0);
    // Each iteration writes just its own row and counter, so no lock is needed. `out` must not be
    // touched until the loop has finished.
    tbb::parallel_for(from, to, [&](std::size_t i) {
      const CodeFragment& a = fragments[i];
      auto& row = rows[i - from];
      const auto keep = [&](Match m) {
        if (row.size() < room) {
          row.push_back(m);
        } else {
          ++beyond_room[i - from];
        }
      };
      // Starting after i visits each pair once and never compares a fragment with itself; stopping
      // at `end` keeps the comparison inside the chunk.
      for (std::size_t j = i + 1; j < end; ++j) {
        const CodeFragment& b = fragments[j];
        if (ranges_overlap(a, b)) continue;
        if (a.hash == b.hash) {
          keep({j, 1.0, CloneType::Type1});
          continue;
        }
        // When exactly one side is empty there is nothing to share, so the score is 0. Two empty
        // texts from extract_fragments do not get here, as their hashes are equal.
        const bool one_empty = a.normalized_code.empty() != b.normalized_code.empty();
        const double similarity = one_empty ? 0.0 : jaccard(sets[i], sets[j], threshold);
        if (similarity < threshold) continue;
        // Tokens in a different order can score 1.0 here and are still Type2, because Type1 is
        // given by equal hashes alone.
        keep({j, similarity, similarity > kType2Above ? CloneType::Type2 : CloneType::Type3});
      }
    });
    // Merging serially in row order makes the result independent of thread timing. Each row
    // respected the room on its own, but together they may exceed it, so the limit is checked
    // again and the surplus is counted.
    for (std::size_t i = from; i < to; ++i) {
      for (const auto& m : rows[i - from]) {
        if (out.pairs.size() < max_pairs) {
          out.pairs.push_back(make_pair(fragments[i], fragments[m.target], m.similarity, m.type));
        } else {
          ++out.left_out;
        }
      }
      out.left_out += beyond_room[i - from];
    }
  }
}

// U8_APPEND_UNSAFE does no checking, so `c` must be a valid code point; the caller replaces
// negative values beforehand.
void append_lower(std::string& out, UChar32 c) {
  char bytes[U8_MAX_LENGTH];
  std::int32_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, c);
  out += utils::to_lower_unicode(std::string_view(bytes, static_cast<std::size_t>(length)));
}

// The steady clock is used because it never runs backwards when the system time is changed.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

}  // namespace

// add_clone lowercases these names into the keys of clones_by_type, and generate_recommendations
// looks up "type1" to "type3", so a changed name must be changed there too.
std::string_view display_name(CloneType type) {
  switch (type) {
    case CloneType::Type1:
      return "Type1";
    case CloneType::Type2:
      return "Type2";
    default:
      return "Type3";
  }
}

// Words that normalize_code keeps and normalize_token does not split. The match is case-sensitive.
// STR, CHAR and NUM are listed so that the placeholders put in by the rules are not themselves
// turned into $IDENT.
const std::unordered_set<std::string_view>& structural_keywords() {
  static const std::unordered_set<std::string_view> words = {
      "if",       "else",     "for",          "while",    "do",        "switch",  "case",       "break",    "continue",
      "return",   "def",      "fn",           "function", "class",     "struct",  "impl",       "trait",    "pub",
      "let",      "const",    "var",          "import",   "use",       "from",    "in",         "match",    "with",
      "try",      "catch",    "except",       "finally",  "raise",     "throw",   "async",      "await",    "yield",
      "new",      "delete",   "typeof",       "void",     "goto",      "static",  "mut",        "ref",      "enum",
      "union",    "type",     "namespace",    "module",   "interface", "extends", "implements", "abstract", "final",
      "override", "virtual",  "inline",       "extern",   "default",   "assert",  "sizeof",     "and",      "or",
      "not",      "is",       "as",           "where",    "loop",      "unsafe",  "dyn",        "box",      "crate",
      "super",    "self",     "this",         "true",     "false",     "null",    "none",       "nil",      "undefined",
      "public",   "private",  "protected",    "internal", "partial",   "sealed",  "readonly",   "volatile", "transient",
      "native",   "strictfp", "synchronized", "package",  "include",   "define",  "ifdef",      "endif",    "pragma",
      "using",    "STR",      "CHAR",         "NUM"};
  return words;
}

// Lowercases a token, and splits camel case with underscores if it starts with a letter or
// underscore and is no structural keyword. "parseHTTPBody" becomes "parse_http_body", while
// "$IDENT" merely becomes "$ident".
std::string normalize_token(std::string_view token) {
  if (token.empty()) return {};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(token.data());
  const auto length = static_cast<std::int32_t>(token.size());
  std::int32_t i = 0;
  UChar32 first = 0;
  // U8_NEXT gives a negative value for malformed UTF-8. As that is neither a letter nor an
  // underscore, a token starting so is only lowercased.
  U8_NEXT(bytes, i, length, first);
  const bool snake =
      !structural_keywords().contains(token) && token[0] != '$' && (first == '_' || u_isUAlphabetic(first));
  if (!snake) return utils::to_lower_unicode(token);
  std::vector<UChar32> chars = {first};
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // Malformed bytes later in the token become the replacement character U+FFFD, so that every
    // stored value can be encoded again.
    chars.push_back(c < 0 ? 0xFFFD : c);
  }
  std::string out;
  out.reserve(token.size() + 4);
  for (std::size_t k = 0; k < chars.size(); ++k) {
    // A capital starts a new word after a lowercase letter or before one. In "parseHTTPBody" the H
    // follows "e" and the B precedes "o", so both get an underscore; the capitals between them get
    // none.
    if (k > 0 && u_isUUppercase(chars[k]) &&
        (u_isULowercase(chars[k - 1]) || (k + 1 < chars.size() && u_isULowercase(chars[k + 1])))) {
      out += '_';
    }
    append_lower(out, chars[k] < 0 ? 0xFFFD : chars[k]);
  }
  return out;
}

// The rules run in the order added, and the order matters. Blanks are collapsed last because the
// line-comment rules stop at a newline; without newlines they would delete the rest of the body.
// Digits come after quoted characters, since '7' turned into 'NUM' would no longer match as a
// single character.
CloneDetector::CloneDetector() {
  const auto rule = [&](std::string_view pattern, std::string replacement) {
    normalization_rules_.emplace_back(builtin_regex(pattern), std::move(replacement));
  };
  rule(R"((?m)//[^\n]*)", "");
  rule(R"(/\*[\s\S]*?\*/)", "");
  rule(R"((?m)#[^\n]*)", "");
  // The lazy match stops at the next quote, so "a" + "b" becomes STR + STR instead of one STR.
  rule(R"(".*?")", "STR");
  // One character, or an escape sequence of up to ten characters, between single quotes: 'a',
  // '\n', '\'', '\x41', '\u{1F600}'. Quoted words of two or more characters are Python strings
  // and stay.
  rule(R"('(?:[^'\\\n]|\\'|\\[^'\n]{1,10})')", "CHAR");
  rule(fmt::format("{}+", utils::kUnicodeDigit), "NUM");
  rule(fmt::format("{}+", utils::kUnicodeSpace), " ");
}

// Applies the rules, then replaces each name that is not a structural keyword with $IDENT. For
// example, `int total = 42; // sum` becomes `$IDENT $IDENT = NUM;`, as "int" is not in the keyword
// list. A name such as item2 is itemNUM by then, and still becomes one $IDENT.
std::string CloneDetector::normalize_code(std::string_view body) const {
  std::string text(body);
  for (const auto& [re, replacement] : normalization_rules_) RE2::GlobalReplace(&text, *re, replacement);
  std::string out;
  out.reserve(text.size());
  re2::StringPiece rest(text);
  re2::StringPiece word;
  // Marks the end of the input already written out. It, `rest` and `word` all point into `text`,
  // which must therefore stay unchanged during the loop.
  const char* copied = text.data();
  while (RE2::FindAndConsume(&rest, ident_re(), &word)) {
    out.append(copied, static_cast<std::size_t>(word.data() - copied));
    const std::string_view w(word.data(), word.size());
    out += structural_keywords().contains(w) ? w : std::string_view("$IDENT");
    copied = word.data() + word.size();
  }
  // Copies what follows the last name, or the whole text if there was none.
  out.append(copied, static_cast<std::size_t>(text.data() + text.size() - copied));
  // Rule 7 left single blanks: only the ends remain to be trimmed.
  const auto first = out.find_first_not_of(' ');
  // A body that held nothing but comments and blanks yields an empty string.
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// Because the input is normalised text, `return a+1` and `return b+2` both hash as `return
// $IDENT+NUM`, and so count as identical.
std::string CloneDetector::compute_hash(std::string_view normalized) { return utils::hash_bytes(normalized); }

FoundClones CloneDetector::find_similar_fragments(const std::vector<CodeFragment>& fragments) const {
  return find_similar_fragments_chunked(fragments, 0);
}

// Compares fragments only within their own chunk. With 2500 fragments and a chunk size of 1000 the
// chunks are [0, 1000), [1000, 2000) and [2000, 2500), so fragments 999 and 1000 are never
// compared.
FoundClones CloneDetector::find_similar_fragments_chunked(const std::vector<CodeFragment>& fragments,
                                                          std::size_t chunk_size) const {
  // A size of zero, or one that covers the list, means a single chunk; the lower bound of 1 keeps
  // the loop's step from being zero.
  if (chunk_size == 0 || chunk_size >= fragments.size()) chunk_size = std::max<std::size_t>(fragments.size(), 1);
  const auto sets = token_sets(fragments);
  FoundClones found;
  for (std::size_t begin = 0; begin < fragments.size(); begin += chunk_size) {
    // The same `found` is passed for every chunk, so max_pairs limits the total and earlier chunks
    // take up the room first.
    compare_chunk(fragments, sets, begin, std::min(begin + chunk_size, fragments.size()), similarity_threshold,
                  max_pairs, found);
  }
  return found;
}

// Puts pairs together when they join the same two places with the same type, in either direction.
// Groups are not transitive: A with B and B with C form two groups. They come out in order of
// first appearance.
std::vector<CloneGroup> CloneDetector::group_clones(const std::vector<ClonePair>& pairs) {
  std::unordered_map<std::string, std::size_t> group_of;
  std::vector<std::vector<ClonePair>> groups;
  for (const auto& p : pairs) {
    const auto type = display_name(p.clone_type);
    auto forward = fmt::format("{}::{}::{}::{}::{}::{}::{}::{}::{}::{}::{}", p.source_file, p.source_name,
                               p.source_type, p.target_file, p.target_name, p.target_type, p.source_lines.first,
                               p.source_lines.second, p.target_lines.first, p.target_lines.second, type);
    auto mirror = fmt::format("{}::{}::{}::{}::{}::{}::{}::{}::{}::{}::{}", p.target_file, p.target_name, p.target_type,
                              p.source_file, p.source_name, p.source_type, p.target_lines.first, p.target_lines.second,
                              p.source_lines.first, p.source_lines.second, type);
    const auto known_forward = group_of.find(forward);
    const auto known_mirror = group_of.find(mirror);
    std::size_t group = 0;
    if (known_forward != group_of.end()) {
      group = known_forward->second;
    } else if (known_mirror != group_of.end()) {
      group = known_mirror->second;
    } else {
      group = groups.size();
      groups.emplace_back();
    }
    groups[group].push_back(p);
    // Registering both directions lets a later pair find the group whichever side it names first;
    // try_emplace leaves an existing entry as it is.
    group_of.try_emplace(std::move(forward), group);
    group_of.try_emplace(std::move(mirror), group);
  }
  std::vector<CloneGroup> out;
  out.reserve(groups.size());
  for (auto& g : groups) out.push_back(CloneGroup::from_pairs(std::move(g)));
  return out;
}

CloneGroup CloneGroup::from_pairs(std::vector<ClonePair> pairs) {
  CloneGroup group;
  std::unordered_set<std::string> files;
  double sum = 0.0;
  for (const auto& p : pairs) {
    files.insert(p.source_file);
    files.insert(p.target_file);
    sum += p.similarity;
  }
  // The set removes repeated file names, but its order is unspecified, so callers cannot rely on
  // the order of `files`.
  group.files.assign(files.begin(), files.end());
  group.size = pairs.size();
  group.average_similarity = pairs.empty() ? 0.0 : sum / static_cast<double>(pairs.size());
  // Moved last, because the size and average above still read the pairs.
  group.pairs = std::move(pairs);
  return group;
}

void CloneDetectionReport::add_clone(ClonePair pair) {
  // The type is read before the pair is moved into the list below.
  std::string key = utils::to_lower_unicode(display_name(pair.clone_type));
  ++clones_by_type[std::move(key)];
  clone_pairs.push_back(std::move(pair));
  ++total_clones;
}

// Appends to the list, so notes that analyze added earlier stay in front. The message about no
// clones appears only when all three counts are zero.
void CloneDetectionReport::generate_recommendations() {
  const auto count = [&](const char* key) {
    const auto it = clones_by_type.find(key);
    return it == clones_by_type.end() ? std::uint64_t{0} : it->second;
  };
  bool any = false;
  if (const auto n = count("type1")) {
    recommendations.push_back(fmt::format(
        "Found {} identical code clones (Type 1). Consider extracting common code into shared functions.", n));
    any = true;
  }
  if (const auto n = count("type2")) {
    recommendations.push_back(fmt::format(
        "Found {} syntactically identical clones with different names (Type 2). Consider unifying naming conventions.",
        n));
    any = true;
  }
  if (const auto n = count("type3")) {
    recommendations.push_back(
        fmt::format("Found {} modified/gapped clones (Type 3). Review for potential abstraction opportunities.", n));
    any = true;
  }
  if (!any) recommendations.emplace_back("No code clones detected - your codebase is DRY!");
}

Result<std::vector<CodeFragment>> CloneDetector::extract_fragments(const db::Database& database) const {
  auto fragments = LS_TRY(db::run_guarded("blocking task", [&]() -> Result<std::vector<CodeFragment>> {
    // Done before a connection is taken, so this code does not hold one from the pool while that
    // lookup uses the same pool.
    const auto left_out = LS_TRY(unmaintained_files(database.pool()));
    auto conn = LS_TRY(database.pool().get());
    auto stmt = LS_TRY(conn->prepare(kFragmentQuery));
    std::vector<CodeFragment> rows;
    while (LS_TRY(stmt.step())) {
      const db::Row row = stmt.row();
      // The id, like the language further down, is read only as a check: the value is dropped, but
      // a failed read ends the extraction with its error.
      LS_TRY(row.get<std::string>(0));
      CodeFragment f;
      f.entity_type = LS_TRY(row.get<std::string>(1));
      f.name = LS_TRY(row.get<std::string>(2));
      f.file_path = LS_TRY(row.get<std::string>(3));
      f.start_line = LS_TRY(row.get<std::uint32_t>(4));
      f.end_line = LS_TRY(row.get<std::uint32_t>(5));
      LS_TRY(row.get<std::string>(6));
      f.code = std::make_shared<const std::string>(LS_TRY(row.get<std::string>(7)));
      // Lines are counted inclusively, so 10 to 12 is 3, and an end before the start counts as 1.
      // Widening to 64 bits first keeps the addition from overflowing.
      const std::uint64_t lines = f.end_line >= f.start_line ? std::uint64_t{f.end_line} - f.start_line + 1 : 1;
      if (lines >= min_fragment_lines && !left_out.contains(f.file_path)) rows.push_back(std::move(f));
    }
    return rows;
  }));
  // Runs after the database work is finished. Each iteration changes only its own fragment and
  // shares just read-only rules; the hash must follow the normalised text it is made from.
  tbb::parallel_for(std::size_t{0}, fragments.size(), [&](std::size_t i) {
    fragments[i].normalized_code = normalize_code(*fragments[i].code);
    fragments[i].hash = compute_hash(fragments[i].normalized_code);
  });
  return fragments;
}

// Runs the whole detection, from loading to the finished report. An extraction error is returned
// as it is, with no partial report.
Result<CloneDetectionReport> CloneDetector::analyze(const db::Database& database) const {
  const auto started = std::chrono::steady_clock::now();
  CloneDetectionReport report;
  const auto fragments = LS_TRY(extract_fragments(database));
  const std::size_t n = fragments.size();
  const std::size_t chunk = limits.clone_chunk_size;
  if (chunk > 0 && n > chunk) {
    logger()->warn("Clone detection: {} fragments exceed chunk size {}; comparing in chunks.", n, chunk);
    report.recommendations.push_back(fmt::format(
        "Clone detection processed {} fragments in chunks of {} (cross-chunk clones may be missed).", n, chunk));
  }
  auto found = find_similar_fragments_chunked(fragments, chunk);
  for (auto& pair : found.pairs) report.add_clone(std::move(pair));
  report.pairs_left_out = found.left_out;
  if (found.left_out > 0) {
    logger()->warn("Clone detection: {} clone pairs beyond the first {} were left out.", found.left_out, max_pairs);
    report.recommendations.push_back(fmt::format(
        "Clone detection listed the first {} clone pairs; {} more were left out.", max_pairs, found.left_out));
  }
  // Must follow the loop that moves the found pairs into the report, since grouping reads them
  // from there.
  report.clone_groups = group_clones(report.clone_pairs);
  report.generate_recommendations();
  report.duration_ms = elapsed_ms(started);
  report.total_fragments = n;
  return report;
}

AnalysisFinding clone_finding(const ClonePair& pair) {
  auto finding =
      AnalysisFinding::make(AnalysisType::CloneDetection, Severity::Medium,
                            fmt::format("Code clone detected: {:.1f}% similar", pair.similarity * 100.0),
                            fmt::format("Similar code found in {} and {}", pair.source_file, pair.target_file));
  // Only the first line of each range is stored. A similarity that is not finite becomes null, as
  // JSON has no number for it.
  finding.metadata = nlohmann::json{
      {"similarity", std::isfinite(pair.similarity) ? nlohmann::json(pair.similarity) : nlohmann::json(nullptr)},
      {"source_file", pair.source_file},
      {"target_file", pair.target_file},
      {"source_lines", pair.source_lines.first},
      {"target_lines", pair.target_lines.first}};
  return finding;
}

// Does not test the count itself: with nothing left out it would still build a finding that says
// 0, so the caller decides whether one is needed.
AnalysisFinding left_out_finding(const CloneDetectionReport& report) {
  // Of the pairs' own severity, so that whoever sees them sees this too.
  auto finding = AnalysisFinding::make(
      AnalysisType::CloneDetection, Severity::Medium,
      fmt::format("Clone pairs left out: {} beyond the {} listed", report.pairs_left_out, report.clone_pairs.size()),
      "So many fragments are alike that only the first clone pairs are listed; the code they show is repeated "
      "further.");
  finding.metadata =
      nlohmann::json{{"pairs_listed", report.clone_pairs.size()}, {"pairs_left_out", report.pairs_left_out}};
  return finding;
}

}  // namespace larkspindle::analysis
