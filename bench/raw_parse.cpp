// The floor an indexing run is measured against: list a tree's files, detect each one's language
// and parse it, on N threads, with nothing stored.
//
//   raw_parse [--threads N] [--mode ts|front] [--list-out FILE] ROOT...
//
// The files are those the scan's discovery accepts. Mode "ts" reads, detects and runs the bare
// tree-sitter parse; mode "front" goes through the parser front (extraction, cleaning, validation,
// ids). One JSON object goes to standard output, with the time spent per language (summed over
// threads) and the slowest files.
#include <sys/resource.h>

#include <fmt/core.h>
#include <tree_sitter/api.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/parser/parse_thread.hpp"
#include "core/parser/languages.hpp"
#include "core/processing/file_read.hpp"
#include "core/processing/scanner.hpp"
#include "core/parser/source_reader.hpp"
#include "core/parser/tree_sitter_parser.hpp"

namespace fs = std::filesystem;
namespace parser = larkspindle::parser;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double cpu_seconds(const rusage& usage) {
  const auto tv = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return tv(usage.ru_utime) + tv(usage.ru_stime);
}

// A listed file, and the root it is opened beneath.
struct ListedFile {
  larkspindle::processing::FileEntry entry;
  const larkspindle::processing::ScannedRoot* tree;
};

// The scan's own discovery (ignore files, default excludes and extensions) under each of `trees`,
// so that the raw parse and the scan see the same files; largest first, so that one big file does
// not finish last alone.
larkspindle::Result<std::vector<ListedFile>> list_files(const std::deque<larkspindle::processing::ScannedRoot>& trees) {
  std::vector<ListedFile> files;
  const larkspindle::processing::FileScanner scanner;
  for (const auto& tree : trees)
    for (auto& entry : LS_TRY(scanner.scan(tree.path()))) files.push_back({std::move(entry), &tree});
  std::ranges::sort(files, std::ranges::greater{}, [](const ListedFile& file) { return file.entry.size; });
  return files;
}

struct LanguageTally {
  std::uint64_t files = 0;
  double seconds = 0;  // summed over threads
};

struct FileTime {
  double seconds = 0;
  std::string path;
};

// What one thread saw; summed at the end.
struct Tally {
  std::uint64_t parsed = 0;       // went through tree-sitter
  std::uint64_t unparsed = 0;     // recorded whole (prose, simple files)
  std::uint64_t failed = 0;       // read, detection or parse refused
  std::uint64_t bytes = 0;
  std::uint64_t entities = 0;     // front only
  std::uint64_t with_errors = 0;  // ts: trees with an error node
  std::map<std::string, LanguageTally> languages;
  std::vector<FileTime> times;

  void add(Tally&& other) {
    parsed += other.parsed;
    unparsed += other.unparsed;
    failed += other.failed;
    bytes += other.bytes;
    entities += other.entities;
    with_errors += other.with_errors;
    for (const auto& [name, language] : other.languages) {
      languages[name].files += language.files;
      languages[name].seconds += language.seconds;
    }
    std::ranges::move(other.times, std::back_inserter(times));
  }
};

// Both return the file's language, or nothing when it was refused.
std::optional<std::string> parse_bare(const parser::TreeSitterParser& front, const ListedFile& file, Tally& tally) {
  const fs::path path = file.entry.path;
  auto opened = file.tree->open(path);
  if (!opened) return std::nullopt;
  const auto source = parser::read_source_file(std::move(*opened), path, front.settings().mmap_threshold);
  if (!source) return std::nullopt;
  const std::string& text = source->text;
  auto language = parser::detect_language(path, text);
  if (!language) return std::nullopt;
  tally.bytes += text.size();
  if (parser::is_prose_language(*language) || parser::is_simple_file_language(*language)) {
    ++tally.unparsed;
    return *language;
  }
  auto ts = front.cache()->get_parser(*language);
  if (!ts) return std::nullopt;
  const parser::TsTreePtr tree(
      ts_parser_parse_string(ts->get(), nullptr, text.data(), static_cast<std::uint32_t>(text.size())));
  if (!tree) return std::nullopt;
  ++tally.parsed;
  if (ts_node_has_error(ts_tree_root_node(tree.get()))) ++tally.with_errors;
  return *language;
}

std::optional<std::string> parse_front(const parser::TreeSitterParser& front, const ListedFile& file, Tally& tally) {
  auto parsed = front.parse_file(*file.tree, file.entry.path, "c");
  if (!parsed) return std::nullopt;
  tally.bytes += parsed->source.size();
  tally.entities += parsed->entities.size();
  ++(parsed->tree ? tally.parsed : tally.unparsed);
  return std::move(parsed->file_info.language);
}

void parse_timed(const parser::TreeSitterParser& front, bool bare, const ListedFile& file, Tally& tally) {
  const auto start = Clock::now();
  const auto language = bare ? parse_bare(front, file, tally) : parse_front(front, file, tally);
  const double seconds = seconds_since(start);
  if (!language) return void(++tally.failed);
  auto& entry = tally.languages[*language];
  ++entry.files;
  entry.seconds += seconds;
  tally.times.push_back({seconds, file.entry.path});
}

nlohmann::json slowest(std::vector<FileTime>& times, std::size_t count) {
  count = std::min(count, times.size());
  std::ranges::partial_sort(times, times.begin() + static_cast<std::ptrdiff_t>(count), std::ranges::greater{},
                            &FileTime::seconds);
  nlohmann::json out = nlohmann::json::array();
  for (std::size_t i = 0; i < count; ++i) out.push_back({{"seconds", times[i].seconds}, {"path", times[i].path}});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Raw parse time of a tree"};
  unsigned threads = std::max(1U, std::thread::hardware_concurrency());
  std::string mode = "ts";
  std::string list_out;
  std::vector<std::string> roots;
  std::size_t slowest_count = 10;
  app.add_option("--threads", threads, "Parsing threads")->check(CLI::PositiveNumber);
  app.add_option("--mode", mode, "ts: bare tree-sitter parse; front: the parser front")
      ->check(CLI::IsMember({"ts", "front"}));
  app.add_option("--list-out", list_out, "Write the listed files here, one a line");
  app.add_option("--slowest", slowest_count, "Report this many of the slowest files");
  app.add_option("roots", roots, "Trees to parse")->required()->check(CLI::ExistingDirectory);
  CLI11_PARSE(app, argc, argv);

  // Opened as an indexing run opens its root: its real path.
  std::deque<larkspindle::processing::ScannedRoot> trees;
  for (const auto& root : roots) trees.emplace_back(fs::canonical(root));
  const auto list_start = Clock::now();
  const auto listed = list_files(trees);
  const double list_s = seconds_since(list_start);
  if (!listed) {
    fmt::print(stderr, "listing: {}\n", listed.error().message());
    return 1;
  }
  const auto& files = *listed;
  if (!list_out.empty()) {
    std::ofstream out(list_out);
    for (const auto& file : files) out << file.entry.path << '\n';
  }

  const auto front = parser::TreeSitterParser::create();
  if (!front) {
    fmt::print(stderr, "parser front: {}\n", front.error().message());
    return 1;
  }
  const bool bare = mode == "ts";

  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto parse_start = Clock::now();
  std::atomic<std::size_t> next{0};
  std::mutex total_mutex;
  Tally total;
  {
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < threads; ++t)
      workers.emplace_back([&] {
        Tally mine;
        // As the scan's parse workers do: the whole loop on one large stack.
        (void)parser::run_on_large_stack("ts-parse", parser::kParseStackBytes, [&] {
          for (auto i = next++; i < files.size(); i = next++) parse_timed(*front, bare, files[i], mine);
        });
        const std::lock_guard lock(total_mutex);
        total.add(std::move(mine));
      });
  }
  const double parse_s = seconds_since(parse_start);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);

  nlohmann::json report{
      {"mode", mode},
      {"threads", threads},
      {"files", files.size()},
      {"parsed", total.parsed},
      {"unparsed", total.unparsed},
      {"failed", total.failed},
      {"with_errors", total.with_errors},
      {"bytes", total.bytes},
      {"entities", total.entities},
      {"list_s", list_s},
      {"parse_s", parse_s},
      {"cpu_s", cpu_seconds(after) - cpu_seconds(before)},
      {"peak_rss_kib", after.ru_maxrss},
      {"slowest", slowest(total.times, slowest_count)},
  };
  for (const auto& [name, language] : total.languages)
    report["languages"][name] = {{"files", language.files}, {"seconds", language.seconds}};
  fmt::print("{}\n", report.dump());
  return 0;
}
