// The report of the cross-file analysis: the dependencies of the imports and the references
// joined, the clusters they connect, the layers, the cycles and the recommendations.
#include "core/analysis/cross_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/analysis/cross_file_parts.hpp"
#include "core/utils/static_regex.hpp"
#include "core/utils/text.hpp"

namespace larkspindle::analysis {

namespace fs = std::filesystem;
using cross_file_parts::line_count;

// Replaces each \s by the Unicode space pattern and copies other escapes unchanged. Reading an
// escape as a pair matters: in two backslashes followed by "s", the pair is an escaped backslash
// and the "s" stays a plain letter. A single backslash at the very end is copied as it is.
std::string cross_file_parts::with_unicode_space(std::string_view pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == 's') {
        out += utils::kUnicodeSpace;
      } else {
        out += pattern.substr(i, 2);
      }
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// Counts a last line without a line break as well: "a\nb" and "a\nb\n" both have 2 lines, and
// empty text has 0.
std::uint64_t cross_file_parts::line_count(std::string_view text) {
  const auto feeds = static_cast<std::uint64_t>(std::ranges::count(text, '\n'));
  return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

namespace {

// Higher layers have lower ranks; only dependencies from a lower layer into a higher one count
// as violations.
int layer_rank(std::string_view layer) {
  static const std::unordered_map<std::string_view, int> ranks = {
      {"presentation", 0}, {"api", 1},   {"business", 2}, {"data", 3}, {"infrastructure", 4},
      {"config", 5},       {"tests", 6}, {"utils", 7},    {"docs", 8}};
  const auto it = ranks.find(layer);
  // A layer without a rank, such as "other", sorts below all the named ones.
  return it != ranks.end() ? it->second : 9;
}

// The list must not be empty, because the prefix starts as its first path. Each further path
// shortens the prefix to the bytes they share: "src/api/a.ts" and "src/api/b.ts" leave "src/api/".
std::vector<std::string> cluster_characteristics(const std::vector<std::string>& files) {
  std::vector<std::string> out;
  std::string_view prefix = files.front();
  for (const auto& file : files) {
    const auto mismatch = std::ranges::mismatch(prefix, file);
    prefix = prefix.substr(0, static_cast<std::size_t>(mismatch.in1 - prefix.begin()));
  }
  // A prefix of three bytes or fewer is too short to be reported.
  if (prefix.size() > 3) out.push_back(fmt::format("Common directory: {}", prefix));

  std::set<std::string_view> extensions;
  for (const auto& file : files) {
    if (const auto dot = file.rfind('.'); dot != std::string::npos)
      extensions.insert(std::string_view(file).substr(dot));
  }
  // Stored extensions begin with their dot, so there is always one character to drop.
  if (extensions.size() == 1) out.push_back(fmt::format("Same language: {}", extensions.begin()->substr(1)));

  std::vector<std::string> stems;
  for (const auto& file : files) {
    if (auto stem = fs::path(file).stem().string(); !stem.empty()) stems.push_back(std::move(stem));
  }
  // A label needs every stem to agree, and the chain stops at the first that fits, so a cluster
  // gets at most one of the three.
  const auto all = [&](auto&& test) { return std::ranges::all_of(stems, test); };
  if (all([](std::string_view s) { return s.ends_with("Test") || s.starts_with("test_"); })) {
    out.emplace_back("Test files");
  } else if (all([](std::string_view s) { return s.ends_with("Controller"); })) {
    out.emplace_back("Controller files");
  } else if (all([](std::string_view s) { return s.ends_with("Service"); })) {
    out.emplace_back("Service files");
  }
  return out;
}

// Clusters are the connected groups of the dependency graph with direction ignored, found by a
// walk with an explicit stack from each file not yet visited. The maps hold views into the
// dependencies and the file contents, which must both outlive the call's work.
std::vector<FileCluster> find_clusters(const std::vector<FileDependency>& dependencies,
                                       const FileContents& file_contents) {
  std::unordered_map<std::string_view, std::set<std::string_view>> connections;
  for (const auto& d : dependencies) {
    // Storing both directions lets the walk reach importers as well as imported files, so the
    // group found does not depend on which member the walk starts from.
    connections[d.source_file].insert(d.target_file);
    connections[d.target_file].insert(d.source_file);
  }
  std::vector<FileCluster> clusters;
  std::unordered_map<std::string_view, std::size_t> cluster_of;
  std::unordered_set<std::string_view> visited;
  for (const auto& [key, text] : file_contents) {
    if (visited.contains(key)) continue;
    std::vector<std::string_view> stack = {key};
    std::vector<std::string_view> members;
    while (!stack.empty()) {
      const std::string_view path = stack.back();
      stack.pop_back();
      // A path can be pushed by several neighbours before it is taken off the stack, so the
      // insertion decides whether it is new.
      if (!visited.insert(path).second) continue;
      members.push_back(path);
      const auto it = connections.find(path);
      if (it == connections.end()) continue;
      for (const auto& next : it->second) {
        if (!visited.contains(next)) stack.push_back(next);
      }
    }
    // A file connected to no other forms no cluster. This also ensures that the cohesion divisor n
    // * (n - 1) below is never zero.
    if (members.size() < 2) continue;
    FileCluster cluster;
    // The id is the cluster's index in the list. The strength sums below are indexed by it, so
    // clusters must not be reordered or removed before the scores are set.
    cluster.id = clusters.size();
    std::uint64_t lines = 0;
    for (const auto& member : members) {
      cluster_of.emplace(member, clusters.size());
      // A member may come from a dependency without having a text in the contents; it still
      // belongs to the cluster but adds no lines.
      if (const auto found = file_contents.find(std::string(member)); found != file_contents.end()) {
        lines += line_count(found->second);
      }
    }
    cluster.files.assign(members.begin(), members.end());
    cluster.characteristics = cluster_characteristics(cluster.files);
    cluster.metadata = {{"file_count", members.size()}, {"total_lines", lines}};
    clusters.push_back(std::move(cluster));
  }

  std::vector<double> inside(clusters.size(), 0.0);
  std::vector<double> across(clusters.size(), 0.0);
  for (const auto& d : dependencies) {
    const auto from = cluster_of.find(d.source_file);
    const auto to = cluster_of.find(d.target_file);
    const bool from_in = from != cluster_of.end();
    const bool to_in = to != cluster_of.end();
    if (from_in && to_in && from->second == to->second) {
      inside[from->second] += d.strength;
      continue;
    }
    if (from_in) across[from->second] += d.strength;
    if (to_in) across[to->second] += d.strength;
  }
  for (auto& cluster : clusters) {
    const auto n = static_cast<double>(cluster.files.size());
    // The divisor is the number of ordered pairs of files. Two files joined by one dependency of
    // strength 0.8 get 0.8 / 2 = 0.4. Several dependencies between the same files add up, so the
    // result is capped at 1.
    cluster.cohesion = std::min(inside[cluster.id] / (n * (n - 1)), 1.0);
    cluster.coupling = std::min(across[cluster.id] / (10.0 * n), 1.0);
  }
  return clusters;
}

// Reads the dependencies, clusters and cycles already in the report, so these must be complete
// before the call. The violation count is passed in separately.
std::vector<std::string> recommendations(const CrossFileReport& report, std::size_t layer_violations) {
  std::vector<std::string> out;
  // Counts the recorded edges that lie on cycles, not the loops: a -> b -> a contributes 2.
  const auto cycles = report.circular_dependencies.size();
  if (cycles > 0) {
    out.push_back(fmt::format("🔄 Found {} circular dependencies. Consider refactoring to break cycles.", cycles));
  }
  std::unordered_map<std::string_view, std::size_t> per_source;
  // Counts entries of the list, so two dependencies from one file to the same target count twice.
  for (const auto& d : report.dependencies) ++per_source[d.source_file];
  const auto coupled = std::ranges::count_if(per_source, [](const auto& entry) { return entry.second > 10; });
  if (coupled > 0) {
    out.push_back(fmt::format("🔗 {} files have more than 10 dependencies. Consider breaking them into smaller modules.",
                              coupled));
  }
  const auto low_cohesion = std::ranges::count_if(report.clusters, [](const auto& c) { return c.cohesion < 0.3; });
  if (low_cohesion > 0) {
    out.push_back(fmt::format("📦 {} clusters have low cohesion. Review if files in these clusters belong together.",
                              low_cohesion));
  }
  const auto high_coupling = std::ranges::count_if(report.clusters, [](const auto& c) { return c.coupling > 0.7; });
  if (high_coupling > 0) {
    out.push_back(fmt::format("🔌 {} clusters have high coupling. Consider reducing dependencies between modules.",
                              high_coupling));
  }
  if (layer_violations > 0) {
    out.push_back(
        fmt::format("🏗️ Found {} potential layer violations. Review architectural boundaries.", layer_violations));
  }
  if (cycles == 0) out.emplace_back("✅ No circular dependencies detected. Good architecture!");
  // The emptiness test guards the division. Strengths of 0.2 and 0.5 average 0.35, which is under
  // 0.4 and adds the note.
  if (!report.dependencies.empty()) {
    double total = 0.0;
    for (const auto& d : report.dependencies) total += d.strength;
    if (total / static_cast<double>(report.dependencies.size()) < 0.4) {
      out.emplace_back("📉 Dependencies are generally weak. Good for modularity.");
    }
  }
  return out;
}

}  // namespace

// The order of the entries decides, because classification takes the first layer that matches.
// "src/api/user_service.py" is "api" through its directory, although its name also fits
// "business". "config" stands last, so it gets only files that no earlier layer claims, such as
// "app/settings.json".
std::vector<LayerPattern> default_layer_patterns() {
  return {
      {"presentation",
       {"/view/", "/ui/", "/frontend/", "/web/", "/www/", "/component/", "/page/"},
       {"template", "component", "page"}},
      {"api", {"/api/", "/endpoint/", "/route/", "/controller/"}, {"controller", "handler", "endpoint"}},
      {"business",
       {"/service/", "/business/", "/logic/", "/domain/", "/usecase/", "/interactor/"},
       {"service", "manager", "business"}},
      {"data", {"/data/", "/database/", "/db/", "/repository/"}, {"model", "entity", "repository", "dao"}},
      {"infrastructure",
       {"/config/", "/util/", "/helper/", "/infra/", "/common/"},
       {"config", "util", "helper", "tool"}},
      {"tests", {"/test/", "/spec/", "/tests/"}, {"test", "spec"}},
      {"docs", {"/doc/", "/docs/", "/documentation/"}, {".md", ".rst", ".txt"}},
      {"config", {}, {"config", "settings", ".env", ".yml", ".yaml", ".json", ".ini"}},
  };
}

CrossFileAnalyzer::CrossFileAnalyzer() : CrossFileAnalyzer(nullptr) {}

CrossFileAnalyzer::CrossFileAnalyzer(std::shared_ptr<const AnalysisTarget> target)
    : layer_patterns_(default_layer_patterns()), target_(std::move(target)) {
  cross_file_parts::build_import_patterns();
}

// Directory patterns are sought in the whole path and name patterns only in the last component, so
// a directory called "models" does not make a file match "model". Both sides are lower-cased,
// which makes the match independent of case.
std::string CrossFileAnalyzer::classify_file_layer(std::string_view path) const {
  const std::string lower = utils::to_lower_unicode(path);
  std::string name = fs::path(path).filename().string();
  // A path ending in "." or ".." has no real file name, so no name pattern can match it.
  if (name == "." || name == "..") name.clear();
  name = utils::to_lower_unicode(name);
  for (const auto& layer : layer_patterns_) {
    const auto in_path = [&](const std::string& p) {
      return lower.find(utils::to_lower_unicode(p)) != std::string::npos;
    };
    const auto in_name = [&](const std::string& p) {
      return name.find(utils::to_lower_unicode(p)) != std::string::npos;
    };
    if (std::ranges::any_of(layer.path_patterns, in_path) || std::ranges::any_of(layer.name_patterns, in_name)) {
      return layer.name;
    }
  }
  return "other";
}

// Layer listing and violation counting both classify through this function, so a file has the same
// layer in both. Without a target the path is used unchanged.
std::string CrossFileAnalyzer::layer_path(const std::string& path) const {
  return target_ ? target_->path_below(path) : path;
}

void CrossFileAnalyzer::add_layers(const FileContents& file_contents, CrossFileReport& report) const {
  for (const char* name :
       {"presentation", "business", "data", "infrastructure", "api", "config", "tests", "utils", "docs", "other"}) {
    report.layers[name];
  }
  // Only the classification uses the shortened path; the report lists the path as the contents
  // know it.
  for (const auto& [path, text] : file_contents) report.layers[classify_file_layer(layer_path(path))].push_back(path);
  // Layers that received no file are removed, so a reader of the report must not expect every
  // layer name to be present.
  std::erase_if(report.layers, [](const auto& entry) { return entry.second.empty(); });
}

std::size_t CrossFileAnalyzer::count_layer_violations(const std::vector<FileDependency>& dependencies) const {
  std::size_t violations = 0;
  for (const auto& d : dependencies) {
    const int from = layer_rank(classify_file_layer(layer_path(d.source_file)));
    const int to = layer_rank(classify_file_layer(layer_path(d.target_file)));
    // Data (3) depending on api (1) is a violation; api depending on data, or two files of one
    // layer, is not. Sources in "docs" (8) and "other" (9) are excluded, and as targets they never
    // count, since no accepted source ranks above 7.
    if (from <= 7 && from > to) ++violations;
  }
  return violations;
}

CrossFileReport CrossFileAnalyzer::analyze(const std::vector<model::Function>& functions,
                                           const std::vector<model::Class>& classes,
                                           const std::vector<db::CrossFileEdge>& edges,
                                           const FileContents& file_contents) const {
  CrossFileReport report;
  // Imports and references append to the same list, and everything below reads it, so both must be
  // in before clusters, layers and cycles are derived.
  for (const auto& [path, text] : file_contents)
    add_import_dependencies(path, text, file_contents, report.dependencies);

  cross_file_parts::add_reference_dependencies(edges, file_contents, report.dependencies);

  report.clusters = find_clusters(report.dependencies, file_contents);
  add_layers(file_contents, report);
  report.circular_dependencies = detect_circular_dependencies(report.dependencies);
  // Comes after clusters and cycles because the messages are drawn from them. The functions and
  // classes serve only for the entity total.
  report.recommendations = recommendations(report, count_layer_violations(report.dependencies));
  report.circular_dependency_count = report.circular_dependencies.size();
  report.total_files = file_contents.size();
  report.total_entities = functions.size() + classes.size();
  return report;
}

// Walks the graph depth-first and records the edges of each cycle it closes. With a -> b, b -> c,
// c -> a and c -> d, returning to a records the first three edges, while c -> d is left out. A
// file that depends on itself gives the pair of itself with itself. The numbering holds views into
// the dependencies, and strings are copied only for the result.
std::vector<std::pair<std::string, std::string>> detect_circular_dependencies(
    const std::vector<FileDependency>& dependencies) {
  // Paths as numbers, in first-seen order; a source's edges in list order, repeats kept.
  std::unordered_map<std::string_view, std::uint32_t> ids;
  std::vector<std::string_view> paths;
  std::vector<std::vector<std::uint32_t>> graph;
  std::vector<std::uint32_t> roots;  // the sources, in first-seen order
  const auto id_of = [&](std::string_view path) {
    // The number offered is the next free index of the path list. If the path is already known,
    // the insertion does nothing and its old number is returned.
    const auto [it, inserted] = ids.try_emplace(path, static_cast<std::uint32_t>(paths.size()));
    if (inserted) {
      paths.push_back(path);
      graph.emplace_back();
    }
    return it->second;
  };
  for (const auto& d : dependencies) {
    const std::uint32_t from = id_of(d.source_file);
    // Tested before the edge is added, so a source becomes a root once, even if it was numbered
    // earlier as a target.
    if (graph[from].empty()) roots.push_back(from);  // its first edge
    const std::uint32_t to = id_of(d.target_file);  // may grow `graph`
    // The list is indexed afresh because numbering the target can reallocate the outer vector; a
    // reference taken before that would dangle.
    graph[from].push_back(to);
  }

  // Marks a node that is not on the current walk. No real position can reach this value, so one
  // array answers both whether a node is on the walk and where its cycle starts.
  constexpr std::size_t kOffWalk = std::numeric_limits<std::size_t>::max();
  std::vector<bool> visited(paths.size(), false);
  std::vector<std::size_t> walk_position(paths.size(), kOffWalk);
  std::vector<std::uint32_t> walk;
  // An edge can lie on several closed cycles, and the set keeps it once. Both numbers have 32
  // bits, so they fit side by side without overlap.
  std::unordered_set<std::uint64_t> recorded;  // from << 32 | to
  struct Frame {
    std::uint32_t node;
    std::size_t next;
  };
  // An explicit stack replaces recursion, so a long chain of dependencies cannot exhaust the call
  // stack. It grows and shrinks in step with the walk.
  std::vector<Frame> stack;
  // The entry half of the recursive walk: a node on the walk closes a cycle, a visited one ends
  // there, any other is entered.
  const auto enter = [&](std::uint32_t node) {
    if (walk_position[node] != kOffWalk) {
      for (std::size_t k = walk_position[node]; k < walk.size(); ++k) {
        // The cycle runs from the node's position to the end of the walk, and the last edge leads
        // back to the node itself. For the walk a, b, c and the node b, this records b -> c and c
        // -> b.
        const std::uint32_t to = k + 1 < walk.size() ? walk[k + 1] : node;
        recorded.insert(std::uint64_t{walk[k]} << 32 | to);
      }
      return;
    }
    if (visited[node]) return;
    visited[node] = true;
    // Must be set before the node is appended, because the current length is the index it is about
    // to take.
    walk_position[node] = walk.size();
    walk.push_back(node);
    stack.push_back({node, 0});
  };
  for (const std::uint32_t root : roots) {
    // A root already reached from an earlier one is not pushed, so the loop below has nothing to
    // do for it.
    enter(root);
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next < graph[top.node].size()) {
        // The index is advanced before the call, so the frame continues with the next edge later.
        // Entering a node can reallocate the stack and leave the reference dangling, so it is not
        // used again before the next round fetches it.
        enter(graph[top.node][top.next++]);
        continue;
      }
      // Leaving the walk clears the position but not the visited mark: the node can no longer
      // close a cycle, and it is not explored a second time.
      walk_position[walk.back()] = kOffWalk;
      walk.pop_back();
      stack.pop_back();
    }
  }
  std::vector<std::pair<std::string, std::string>> edges;
  edges.reserve(recorded.size());
  for (const std::uint64_t edge : recorded) {
    // The upper half is the source and the lower half the target, the reverse of the packing
    // above.
    edges.emplace_back(paths[edge >> 32], paths[edge & 0xffffffffU]);
  }
  // The set has no defined order, so sorting by source and then target is what makes the result
  // repeatable.
  std::ranges::sort(edges);
  return edges;
}

// Gives one High finding for each recorded cycle edge, filed under its source, followed by one
// Medium finding for each file with many outgoing dependencies. A cycle of three files thus yields
// three findings.
std::vector<Finding> CrossFileReport::to_findings() const {
  std::vector<Finding> out;
  for (const auto& [from, to] : circular_dependencies) {
    out.push_back({.title = fmt::format("Circular dependency: {} -> {}", from, to),
                   .file_path = from,
                   .entity_name = "circular_dependency",
                   .entity_type = "dependency",
                   .description = std::nullopt,
                   .suggestion = "Refactor to break the circular dependency cycle",
                   .line_number = 1,
                   .severity = Severity::High});
  }
  std::vector<std::pair<std::string_view, std::size_t>> counts;  // in first-seen order
  std::unordered_map<std::string_view, std::size_t> index;
  for (const auto& d : dependencies) {
    // The map holds each source's position in the list, so counting needs no search while the
    // findings still follow the order of the dependencies.
    const auto [it, inserted] = index.try_emplace(d.source_file, counts.size());
    if (inserted) counts.emplace_back(d.source_file, 0);
    ++counts[it->second].second;
  }
  for (const auto& [path, count] : counts) {
    // Uses the same limit as the recommendation about coupled files: 10 dependencies pass and 11
    // are reported. Change both together to keep them in agreement.
    if (count <= 10) continue;
    out.push_back({.title = fmt::format("High coupling: {} has {} dependencies", path, count),
                   .file_path = std::string(path),
                   .entity_name = std::string(path),
                   .entity_type = "file",
                   .description = std::nullopt,
                   .suggestion = "Consider breaking the file into smaller, more focused modules",
                   .line_number = 1,
                   .severity = Severity::Medium});
  }
  return out;
}

}  // namespace larkspindle::analysis
