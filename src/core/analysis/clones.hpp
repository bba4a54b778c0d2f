// Clone detection: bodies normalised (comments, literals, identifiers and layout set aside) and
// hashed; equal hashes make exact clones, other pairs are compared by the Jaccard index of their
// token sets. The comparison is quadratic, so fragments are compared only within consecutive
// chunks of `clone_chunk_size`; and n copies of one body are n(n-1)/2 pairs, so only the first
// `max_pairs` pairs are kept and the rest counted, which bounds the run's memory whatever it reads.
#pragma once

#include <re2/re2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/analysis/job_manager.hpp"
#include "core/database/database.hpp"
#include "core/error.hpp"

namespace larkspindle::analysis {

enum class CloneType : std::uint8_t { Type1, Type2, Type3 };
// "Type1", "Type2", "Type3".
std::string_view display_name(CloneType type);

struct CodeFragment {
  std::string entity_type;  // the row's type
  std::string name;
  std::string file_path;
  std::shared_ptr<const std::string> code;  // the body as stored, shared with the pairs
  std::string normalized_code;              // normalize_code of the body
  std::string hash;                         // compute_hash of normalized_code
  std::uint32_t start_line = 0;
  std::uint32_t end_line = 0;
};

using LineRange = std::pair<std::uint32_t, std::uint32_t>;  // (start, end)

// The source is the fragment that comes first in the compared list.
struct ClonePair {
  std::string source_file, target_file;
  std::string source_name, target_name;
  std::string source_type, target_type;
  std::shared_ptr<const std::string> source_code, target_code;  // the fragments' own bodies
  double similarity = 0.0;                                      // 1.0 for Type1
  LineRange source_lines, target_lines;
  CloneType clone_type = CloneType::Type1;
};

struct CloneGroup {
  std::vector<ClonePair> pairs;
  std::vector<std::string> files;  // every file of the pairs, once each
  std::size_t size = 0;
  double average_similarity = 0.0;

  static CloneGroup from_pairs(std::vector<ClonePair> pairs);
};

// What a comparison found: the first pairs, in order of source then target, and how many more.
struct FoundClones {
  std::vector<ClonePair> pairs;
  std::uint64_t left_out = 0;
};

struct CloneDetectionReport {
  std::vector<ClonePair> clone_pairs;
  std::uint64_t pairs_left_out = 0;  // found beyond the detector's max_pairs and not kept
  std::vector<CloneGroup> clone_groups;
  std::vector<std::string> recommendations;
  std::map<std::string, std::uint64_t> clones_by_type;  // "type1", "type2", "type3"; only types seen
  std::uint64_t total_clones = 0;
  std::uint64_t total_fragments = 0;
  std::uint64_t duration_ms = 0;

  void add_clone(ClonePair pair);
  // Appended after what the list holds already (the chunking notice).
  void generate_recommendations();
};

// The 103 words (and placeholders) normalisation keeps; exact, case-sensitive.
const std::unordered_set<std::string_view>& structural_keywords();

// The camel-to-snake, lower-case form of one token of a normalised text.
std::string normalize_token(std::string_view token);

class CloneDetector {
 public:
  CloneDetector();

  std::string normalize_code(std::string_view body) const;
  // XXH3-64 of the text, 16 lower-case hex digits.
  static std::string compute_hash(std::string_view normalized);

  // Every pair of the list (source before target) that is a clone, in order of source then target;
  // past max_pairs they are only counted.
  FoundClones find_similar_fragments(const std::vector<CodeFragment>& fragments) const;
  // The same within consecutive chunks of `chunk_size` (0: one chunk), pairs in chunk order.
  FoundClones find_similar_fragments_chunked(const std::vector<CodeFragment>& fragments, std::size_t chunk_size) const;
  // Pairs joining the same two fragments, in either order, with the same type.
  static std::vector<CloneGroup> group_clones(const std::vector<ClonePair>& pairs);

  // Every function, class and method row of at least min_fragment_lines lines, normalised.
  Result<std::vector<CodeFragment>> extract_fragments(const db::Database& database) const;
  Result<CloneDetectionReport> analyze(const db::Database& database) const;

  double similarity_threshold = 0.8;
  std::uint32_t min_fragment_lines = 5;
  std::size_t max_pairs = 10000;  // clone pairs kept by one comparison
  AnalysisLimits limits;          // clone_chunk_size is the comparison's chunk size

 private:
  std::vector<std::pair<std::unique_ptr<const RE2>, std::string>> normalization_rules_;
};

// The finding of one pair.
AnalysisFinding clone_finding(const ClonePair& pair);
// The finding that says how many pairs beyond the listed ones were left out.
AnalysisFinding left_out_finding(const CloneDetectionReport& report);

}  // namespace larkspindle::analysis
