// The analyses against outside tools, on indexes of real trees: cross-reference counts against
// sqlite3's GROUP BY over the same join; cyclomatic complexity against radon (Python's standard
// library) and pmccabe (the tree-sitter runtime's C sources) by Spearman rank correlation; clone
// detection against a renamed copy of a real module and against jscpd's whole-function
// duplicates. Each prints its figures. A bounded part of the library is used unless
// LARKSPINDLE_ORACLE_FULL_LIBRARY=1 asks for all of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <numeric>
#include <set>
#include <sstream>

#include "core/analysis/clones.hpp"
#include "core/analysis/complexity.hpp"
#include "core/analysis/cross_reference.hpp"
#include "core/database/db_test_helpers.hpp"
#include "core/pipeline/codebase_pipeline.hpp"
#include "support/test_support.hpp"

namespace larkspindle::analysis {
namespace {

namespace fs = std::filesystem;
using db::testing::ok;
using larkspindle::testing::run_process;
using larkspindle::testing::TempDir;

// Both the sample of library modules and the renamed argparse copy are taken from here, so these
// tests need a Python 3.11 library at this exact path.
const fs::path kPythonLib = "/usr/lib/python3.11";

// True for the exact value "1" alone. An unset variable, an empty one or "true" keeps the bounded
// sample.
bool full_library() {
  const char* full = std::getenv("LARKSPINDLE_ORACLE_FULL_LIBRARY");
  // The null check has to come first, since building a string_view from a null pointer is
  // undefined.
  return full && std::string_view(full) == "1";
}

// The library, or a copy of some of its packages and modules under `dir`.
fs::path python_tree(const fs::path& dir) {
  // The full library is read in place and nothing is copied. The index still goes into the
  // temporary directory, so the library tree is not written to.
  if (full_library()) return kPythonLib;
  const fs::path root = dir / "stdlib";
  // fs::copy does not create missing parent directories, so the target root has to exist before
  // the first package is copied.
  fs::create_directories(root);
  for (const auto* package : {"json", "email", "asyncio", "concurrent"}) {
    // The recursive option brings in subpackages too. Without it `concurrent` would arrive without
    // its `futures` package, where its code lives.
    fs::copy(kPythonLib / package, root / package, fs::copy_options::recursive);
  }
  for (const auto* module : {"argparse.py", "shlex.py", "textwrap.py", "fractions.py", "difflib.py", "inspect.py",
                             "tarfile.py", "zipfile.py", "pathlib.py", "typing.py", "dataclasses.py", "pydoc.py"}) {
    // Modules land directly in the root, so their path below it is the bare file name, such as
    // "argparse.py".
    fs::copy(kPythonLib / module, root / module);
  }
  return root;
}

// An index of `root` in `dir`.
db::Database indexed(const fs::path& dir, const fs::path& root) {
  pipeline::PipelineConfig config;
  // The tests open this same name, "oracle.db", with sqlite3, so a change here must be made there
  // too. The database lies beside the indexed tree and not inside it.
  config.database_config.path = (dir / "oracle.db").string();
  // The pipeline is a temporary that ends with this statement, so indexing is over before the
  // database is opened again for the caller.
  ok(ok(pipeline::CodebasePipeline::create(config)).analyze_directory(root));
  return ok(db::Database::open(config.database_config));
}

// The path below `root`, whether stored whole or already relative.
std::string below(const fs::path& root, const std::string& path) {
  const fs::path p(path);
  // Index rows and the tools' output are both reduced by this rule, so their paths can be compared
  // as strings. With root "/t/stdlib", "/t/stdlib/json/decoder.py" becomes "json/decoder.py". The
  // work is purely lexical: no file has to exist and no symbolic link is resolved.
  auto relative = (p.is_absolute() ? p.lexically_relative(root) : p).lexically_normal().string();
  if (relative.starts_with("./")) relative.erase(0, 2);
  return relative;
}

// A final newline adds no empty last element, and empty text gives an empty list. Blank lines in
// between are kept as empty strings, so callers that parse each line must expect them.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// "key<TAB>count" rows of sqlite3.
std::map<std::string, std::uint64_t> sqlite_counts(const fs::path& database, const std::string& query) {
  // sqlite3 runs as its own process on the database file, so the expected figures owe nothing to
  // the analyzers under test. The query is passed as one argument, with no shell to quote it for.
  const auto r = run_process({"sqlite3", "-separator", "\t", database.string(), query});
  // An ASSERT cannot stand here because it returns without a value. A failed run is recorded and
  // whatever was printed is still parsed.
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::uint64_t> out;
  for (const auto& line : lines_of(r.out)) {
    // The count is the last column, so the split is made at the last tab and a tab inside the key
    // does no harm.
    const auto tab = line.rfind('\t');
    out[line.substr(0, tab)] = std::stoull(line.substr(tab + 1));
  }
  return out;
}

TEST(AnalysisOracleTest, CrossReferenceCountsEqualSqliteGroupBy) {
  const TempDir dir;
  const auto database = indexed(dir.path(), python_tree(dir.path()));
  const auto report = ok(CrossReferenceAnalyzer(database.pool()).analyze());
  const fs::path file = dir.path() / "oracle.db";
  // Both joins are inner, so a relationship whose source or target has no entity row counts for
  // neither side.
  const std::string join =
      " FROM relationships r JOIN entities e1 ON r.source_id = e1.id JOIN entities e2 ON r.target_id = e2.id ";
  // These relationship types count as usage. Rows of another type add nothing to the counts, yet
  // their ends still take part in the query for unused entities below.
  const std::string counted =
      " r.relationship_type IN ('calls', 'inherits', 'implements', 'uses', 'references', 'overrides', 'related_to') ";
  // The key must match the one usage_key builds character by character, since the two are compared
  // as strings. It holds path, name and type but no id, so entities that share all three fall into
  // one group and their counts add up.
  const std::string source_key = "e1.file_path || '::' || e1.name || ':: ' || e1.type";
  const std::string target_key = "e2.file_path || '::' || e2.name || ':: ' || e2.type";
  // GROUP BY 1 groups by the first selected column, here the target's key, which gives the rows
  // arriving at each entity. The next query does the same with the source's key for the rows
  // leaving it.
  const auto incoming =
      sqlite_counts(file, "SELECT " + target_key + ", count(*)" + join + "WHERE" + counted + "GROUP BY 1");
  const auto outgoing =
      sqlite_counts(file, "SELECT " + source_key + ", count(*)" + join + "WHERE" + counted + "GROUP BY 1");
  // Unused means standing at either end of some relationship of whatever type, but not being the
  // target of a counted one. An entity with no relationships at all is therefore not listed. The
  // constant 0 gives each row the second column that sqlite_counts parses; afterwards just the
  // keys are read.
  const auto unused =
      sqlite_counts(file, "SELECT k, 0 FROM (SELECT " + source_key + " AS k" + join + "UNION SELECT " + target_key +
                              join + ") WHERE k NOT IN (SELECT " + target_key + join + "WHERE" + counted + ")");

  // GROUP BY yields no row for an entity without matches, so a missing key stands for a count of
  // zero.
  const auto count_in = [](const auto& map, const std::string& key) {
    const auto it = map.find(key);
    return it == map.end() ? std::uint64_t{0} : it->second;
  };
  std::size_t differences = 0;
  for (const auto& [key, stats] : report.usage_statistics) {
    if (stats.incoming_count != count_in(incoming, key) || stats.outgoing_count != count_in(outgoing, key)) {
      // Every mismatch is counted, but the first five alone are printed, which keeps a broad
      // failure readable.
      if (++differences <= 5) ADD_FAILURE() << key << ": " << stats.incoming_count << "/" << stats.outgoing_count;
    }
  }
  // The loop above walks the report's keys and would miss an entity that sqlite3 counted and the
  // report lacks. This pass adds those, twice if the key has both incoming and outgoing rows.
  for (const auto* counts : {&incoming, &outgoing}) {
    for (const auto& [key, n] : *counts) differences += report.usage_statistics.contains(key) ? 0 : 1;
  }
  // Both sides become sets, so order plays no part and a failure shows the differing keys.
  std::set<std::string> ours;
  for (const auto& stats : report.unused_entities)
    ours.insert(usage_key(stats.file_path, stats.name, stats.entity_type));
  std::set<std::string> theirs;
  for (const auto& [key, n] : unused) theirs.insert(key);
  EXPECT_EQ(differences, 0u);
  EXPECT_EQ(ours, theirs);
  // Two nearly empty results would agree as well, so this makes sure the index held enough
  // relationships for the comparison to mean something.
  EXPECT_GT(report.total_references, 1000u);
  std::cout << "cross-reference: " << report.total_references << " rows, " << report.usage_statistics.size()
            << " entries, " << differences << " count differences, " << ours.size()
            << " unused (sqlite3: " << theirs.size() << "), " << report.highly_used.size() << " hotspots\n";
}

// Spearman's rho with tied values given their mean rank.
double spearman(const std::vector<double>& x, const std::vector<double>& y) {
  // Sorts positions rather than values, so that each rank can be written back to the place its
  // value came from.
  const auto ranks = [](const std::vector<double>& v) {
    std::vector<std::size_t> order(v.size());
    std::iota(order.begin(), order.end(), 0);
    std::ranges::sort(order, {}, [&](std::size_t i) { return v[i]; });
    std::vector<double> rank(v.size());
    for (std::size_t i = 0; i < order.size();) {
      std::size_t j = i;
      while (j < order.size() && v[order[j]] == v[order[i]]) ++j;
      // The run of equal values fills sorted places i to j - 1 and shares their mean. For {3, 1,
      // 3} the 1 gets rank 0, and the two 3s, with i = 1 and j = 3, get (1 + 3 - 1) / 2 = 1.5.
      // Ranks start at 0 rather than 1, which shifts them all alike and leaves the correlation
      // unchanged.
      for (std::size_t k = i; k < j; ++k) rank[order[k]] = (static_cast<double>(i + j) - 1) / 2;
      // A value equals itself, so j has moved at least one place past i and the loop advances. A
      // NaN would break that, so the input must hold none.
      i = j;
    }
    return rank;
  };
  // Spearman's rho is Pearson's correlation taken on the ranks. x and y must have the same length
  // and order, element i of both belonging to the same function.
  const auto rx = ranks(x), ry = ranks(y);
  const double n = static_cast<double>(x.size());
  const double mx = std::accumulate(rx.begin(), rx.end(), 0.0) / n, my = std::accumulate(ry.begin(), ry.end(), 0.0) / n;
  double sxy = 0, sxx = 0, syy = 0;
  for (std::size_t i = 0; i < rx.size(); ++i) {
    sxy += (rx[i] - mx) * (ry[i] - my);
    sxx += (rx[i] - mx) * (rx[i] - mx);
    syy += (ry[i] - my) * (ry[i] - my);
  }
  // If one side is all ties its variance is 0 and the result is NaN, which fails the caller's
  // greater-than check.
  return sxy / std::sqrt(sxx * syy);
}

// One function as the outside tool reports it. The key is the sole link to our metrics, so a tool
// that places a function's first line elsewhere leaves it unmatched.
struct PeerFunction {
  std::string key;  // "{path below the root}:{start line}"
  double complexity;
};

// Compares our cyclomatic values with the peer's over the functions both know, prints the figures
// and checks them; `least_top_findings` of the peer's 100 most complex must be findings (which
// follow the weighted score, not the cyclomatic count alone).
void expect_agreement(std::string_view peer_name, const db::Database& database, const fs::path& root,
                      std::vector<PeerFunction> peer, std::size_t least_top_findings) {
  const std::size_t total = peer.size();
  const auto report = ok(ComplexityAnalyzer(database.pool()).analyze());
  std::map<std::string, std::uint32_t> ours;
  for (const auto& m : report.function_metrics) {
    // emplace keeps the first entry when two functions start on the same line, since the key
    // cannot tell them apart.
    ours.emplace(below(root, m.file_path) + ":" + std::to_string(m.start_line), m.cyclomatic_complexity);
  }
  std::set<std::string> findings;
  for (const auto& m : report.complex_entities)
    findings.insert(below(root, m.file_path) + ":" + std::to_string(m.start_line));
  // Both vectors grow together, one element each per matched function, which keeps them aligned
  // for the rank correlation.
  std::vector<double> x, y;
  for (const auto& f : peer) {
    if (const auto it = ours.find(f.key); it != ours.end()) {
      x.push_back(it->second);
      y.push_back(f.complexity);
    }
  }
  // One matched function or none gives no correlation. The 0.0 used instead fails the check below,
  // so an empty match cannot pass.
  const double rho = x.size() > 1 ? spearman(x, y) : 0.0;
  // The stable sort keeps the peer's own order among equal complexities, so which functions make
  // the first 100 depends on its output alone. Unmatched functions are ranked as well and count as
  // not found.
  std::ranges::stable_sort(peer, std::ranges::greater{}, &PeerFunction::complexity);
  std::size_t top_findings = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(100, peer.size()); ++i) {
    top_findings += findings.contains(peer[i].key);
  }
  std::cout << peer_name << ": " << total << " functions, " << x.size() << " matched, Spearman " << rho << ", "
            << top_findings << " of its 100 most complex are findings\n";
  // At least about four fifths of the peer's functions must be found by path and line. The
  // division is on integers: of 1004 functions, 8032 / 10 = 803, so 804 matches are needed. An
  // empty peer list fails too, as 0 is not greater than 0.
  EXPECT_GT(x.size(), total * 8 / 10);
  EXPECT_GT(rho, 0.6);
  EXPECT_GE(top_findings, least_top_findings);
}

TEST(AnalysisOracleTest, CyclomaticComplexityRanksLikeRadon) {
  const TempDir dir;
  const auto root = python_tree(dir.path());
  const auto database = indexed(dir.path(), root);
  // The root is absolute, and below strips it again from the file names that key radon's JSON.
  const auto radon = run_process({"radon", "cc", "-j", root.string()});
  ASSERT_EQ(radon.status, 0) << radon.err;
  std::vector<PeerFunction> peer;
  const auto files = nlohmann::json::parse(radon.out);
  for (const auto& [path, blocks] : files.items()) {
    if (!blocks.is_array()) continue;  // a file radon could not read
    for (const auto& block : blocks) {
      // Classes are left out because the comparison is between functions. A block without a type
      // reads as an empty string and is kept.
      if (block.value("type", "") == "class") continue;
      peer.push_back({below(root, path) + ":" + std::to_string(block.at("lineno").get<int>()),
                      block.at("complexity").get<double>()});
    }
  }
  expect_agreement("radon", database, root, std::move(peer), 90);
}

TEST(AnalysisOracleTest, CyclomaticComplexityRanksLikePmccabe) {
  const TempDir dir;
  const fs::path root = dir.path() / "lib";
  fs::copy(larkspindle::testing::source_dir() / "third_party/node_modules/tree-sitter/vendor/tree-sitter/lib/src", root,
           fs::copy_options::recursive);
  const auto database = indexed(dir.path(), root);
  std::vector<std::string> argv = {"pmccabe"};
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Headers are copied and indexed but not given to pmccabe. Functions defined in them exist on
    // our side alone and do not lower the match rate, which is measured against the peer's total.
    if (entry.path().extension() == ".c") argv.push_back(entry.path().string());
  }
  const auto pmccabe = run_process(argv);
  ASSERT_EQ(pmccabe.status, 0) << pmccabe.err;
  // modified, traditional, statements, first line, lines, "file(line): name"
  std::vector<PeerFunction> peer;
  for (const auto& line : lines_of(pmccabe.out)) {
    std::istringstream in(line);
    int modified = 0, traditional = 0, statements = 0, first = 0, count = 0;
    std::string where;
    // Lines that do not start with five numbers and a word are passed over. Reading `where` stops
    // at white space, so it holds "file(line):" without the function's name.
    if (!(in >> modified >> traditional >> statements >> first >> count >> where)) continue;
    // Cuts at the last parenthesis: "/t/lib/lexer.c(120):" becomes "/t/lib/lexer.c".
    const std::string file = where.substr(0, where.rfind('('));
    // The traditional figure counts each case of a switch, whereas the modified one counts the
    // whole switch once.
    peer.push_back({below(root, file) + ":" + std::to_string(first), static_cast<double>(traditional)});
  }
  expect_agreement("pmccabe", database, root, std::move(peer), 60);
}

// A function, class or method row of five lines or more.
struct Span {
  // Relative to the indexed root, as below returns it, so spans from sqlite3, the detector and
  // jscpd compare equal.
  std::string file;
  std::uint32_t start, end;
  // The ordering lets spans be members of a std::set. Two spans are the same when file, start and
  // end all agree, so lookups are exact and a shift of one line is a miss.
  auto operator<=>(const Span&) const = default;
};

std::vector<Span> fragments_of(const fs::path& database, const fs::path& root) {
  // The fragments are read straight from the entity table, so the list of what must be found does
  // not come from the detector being tested.
  const auto r = run_process({"sqlite3", "-separator", "\t", database.string(),
                              "SELECT file_path, start_line, end_line FROM entities WHERE type IN ('function', "
                              "'class', 'method') AND end_line - start_line + 1 >= 5"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<Span> out;
  for (const auto& line : lines_of(r.out)) {
    // The first tab ends the path and the last one starts the end line. In "argparse.py\t10\t14"
    // they stand at 11 and 14, so the start line is the 14 - 11 - 1 = 2 characters between them.
    const auto a = line.find('\t'), b = line.rfind('\t');
    out.push_back({below(root, line.substr(0, a)),
                   static_cast<std::uint32_t>(std::stoul(line.substr(a + 1, b - a - 1))),
                   static_cast<std::uint32_t>(std::stoul(line.substr(b + 1)))});
  }
  return out;
}

// Every clone pair as its two ends, both orders.
std::set<std::pair<Span, Span>> pair_set(const CloneDetectionReport& report, const fs::path& root,
                                         std::optional<CloneType> only = std::nullopt) {
  std::set<std::pair<Span, Span>> out;
  for (const auto& p : report.clone_pairs) {
    // Without a wanted type, pairs of every type are kept.
    if (only && p.clone_type != *only) continue;
    const Span a{below(root, p.source_file), p.source_lines.first, p.source_lines.second};
    const Span b{below(root, p.target_file), p.target_lines.first, p.target_lines.second};
    // Storing both orders lets a caller look a pair up without knowing which end the detector made
    // the source.
    out.insert({a, b});
    out.insert({b, a});
  }
  return out;
}

TEST(AnalysisOracleTest, ARenamedCopyOfAModuleIsAType1CloneFunctionByFunction) {
  const TempDir dir;
  const fs::path root = dir.path() / "tree";
  // Creates the root as well as "copy". The script below opens its output file for writing, which
  // does not create directories.
  fs::create_directories(root / "copy");
  fs::copy(kPythonLib / "argparse.py", root / "argparse.py");
  // Every name that is neither a Python keyword nor a word normalisation keeps gets "_r" appended,
  // spliced in by token position so that nothing else of the text moves between lines.
  std::string keep;
  // Joined with spaces because the script receives the words as one argument and splits it again.
  for (const auto word : structural_keywords()) keep += std::string(word) + " ";
  // Tokens are replaced from the last to the first because their columns refer to the unchanged
  // text. In "a = b", renaming b first leaves a's columns valid; renaming a first would shift b
  // from column 4 to 6. No line is added or removed, so each function keeps its line numbers in
  // the copy.
  const auto renamed = run_process({"/usr/bin/python3", "-c",
                                    "import keyword, sys, tokenize\n"
                                    "keep = set(sys.argv[3].split()) | set(keyword.kwlist)\n"
                                    "lines = open(sys.argv[1], encoding='utf-8').read().splitlines(keepends=True)\n"
                                    "with open(sys.argv[1], 'rb') as f: toks = list(tokenize.tokenize(f.readline))\n"
                                    "for t in reversed(toks):\n"
                                    "    if t.type == tokenize.NAME and t.string not in keep:\n"
                                    "        (r, c), (_, e) = t.start, t.end\n"
                                    "        s = lines[r - 1]\n"
                                    "        lines[r - 1] = s[:c] + t.string + '_r' + s[e:]\n"
                                    "open(sys.argv[2], 'w', encoding='utf-8').write(''.join(lines))\n",
                                    (root / "argparse.py").string(), (root / "copy" / "argparse.py").string(), keep});
  ASSERT_EQ(renamed.status, 0) << renamed.err;
  // If nothing had been renamed, the detector would merely be matching identical text and the test
  // would say nothing about names.
  ASSERT_NE(larkspindle::testing::read_file(root / "copy" / "argparse.py"),
            larkspindle::testing::read_file(root / "argparse.py"));
  const auto database = indexed(dir.path(), root);
  const auto report = ok(CloneDetector().analyze(database));
  const auto pairs = pair_set(report, root, CloneType::Type1);
  std::size_t expected = 0, missing = 0;
  for (const auto& span : fragments_of(dir.path() / "oracle.db", root)) {
    // The copy's own spans are skipped. Each original span is instead looked up with its twin at
    // the same lines of the copy.
    if (span.file != "argparse.py") continue;
    ++expected;
    if (!pairs.contains({span, Span{"copy/argparse.py", span.start, span.end}})) {
      if (++missing <= 5) ADD_FAILURE() << "no Type1 pair for lines " << span.start << "-" << span.end;
    }
  }
  std::cout << "renamed copy: " << expected << " functions and classes of five lines or more, " << missing
            << " without a Type1 pair\n";
  // Guards against an empty or tiny fragment list, with which "none missing" would hold trivially.
  EXPECT_GT(expected, 50u);
  EXPECT_EQ(missing, 0u);
}

TEST(AnalysisOracleTest, JscpdWholeFunctionDuplicatesAreClonePairs) {
  const TempDir dir;
  const auto root = python_tree(dir.path());
  const auto database = indexed(dir.path(), root);
  // One comparison of all fragments: the detector's recall, not the chunks' (whose make-up follows
  // the index's row order).
  CloneDetector detector;
  detector.limits.clone_chunk_size = 0;
  const auto report = ok(detector.analyze(database));
  // A shell is used for the cd: jscpd scans "." from inside the tree, and the names it reports are
  // then resolved by below. The quotes keep paths with spaces whole, and the report is written
  // outside the scanned tree.
  const auto jscpd = larkspindle::testing::run_shell(
      "cd '" + root.string() + "' && '" +
      (larkspindle::testing::source_dir() / "third_party/test/node_modules/.bin/jscpd").string() +
      "' --reporters json --silent --output '" + (dir.path() / "jscpd").string() + "' .");
  ASSERT_EQ(jscpd.status, 0) << jscpd.err;
  const auto duplicates =
      nlohmann::json::parse(larkspindle::testing::read_file(dir.path() / "jscpd" / "jscpd-report.json"))
          .at("duplicates");
  // Grouped by file so that each side of a duplicate is checked against the fragments of its own
  // file.
  std::map<std::string, std::vector<Span>> by_file;
  for (const auto& span : fragments_of(dir.path() / "oracle.db", root)) by_file[span.file].push_back(span);
  // The fragments a duplicate side covers whole, by their offset from the side's first line.
  const auto covered = [&](const nlohmann::json& side) {
    std::map<std::uint32_t, Span> out;
    const auto start = side.at("startLoc").at("line").get<std::uint32_t>();
    const auto end = side.at("endLoc").at("line").get<std::uint32_t>();
    // A file without fragments gets an empty list from operator[], so nothing is covered there.
    for (const auto& span : by_file[below(root, side.at("name").get<std::string>())]) {
      // The offset makes the two sides comparable although they lie at different lines. With sides
      // starting at 100 and 300, functions at 110 and 310 both get offset 10.
      if (span.start >= start && span.end <= end) out.emplace(span.start - start, span);
    }
    return out;
  };
  // Clone pairs of every type count here, since jscpd's duplicates are not sorted into ours.
  const auto ours = pair_set(report, root);
  std::size_t whole = 0, found = 0;
  for (const auto& d : duplicates) {
    const auto first = covered(d.at("firstFile"));
    const auto second = covered(d.at("secondFile"));
    for (const auto& [offset, span] : first) {
      const auto other = second.find(offset);
      // A function counts when the other side has one at the same offset with the same length.
      // Otherwise the duplicate does not cover matching whole functions, and it enters neither
      // total.
      if (other == second.end() || other->second.end - other->second.start != span.end - span.start) continue;
      ++whole;
      found += ours.contains({span, other->second});
    }
  }
  std::cout << "jscpd: " << duplicates.size() << " duplicates, " << whole << " over whole functions, " << found
            << " of them clone pairs (" << report.total_fragments << " fragments, " << report.total_clones
            << " pairs)\n";
  // Stops the test before the division below when jscpd gave nothing to compare.
  ASSERT_GT(whole, 0u);
  // A function whose last line differs after jscpd's duplicate ends mid-line can fall below the
  // similarity threshold: pydoc's two repr1 methods share 5 of 6 lines.
  EXPECT_GE(static_cast<double>(found) / static_cast<double>(whole), 0.8);
}

}  // namespace
}  // namespace larkspindle::analysis
