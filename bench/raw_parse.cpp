// The floor an indexing run is measured against: list a tree's files, detect each one's language
// and parse it, on N threads, with nothing stored.
//
//   raw_parse [--threads N] [--mode ts|front] [--list-out FILE] ROOT...
//
// mode "ts" reads, detects and runs the bare tree-sitter parse; mode "front" goes through the
// parser front (extraction, cleaning, validation, ids). A file is listed when its name maps to a
// language by its extension; symbolic links are not followed. One JSON object goes to standard output.
#include <sys/resource.h>

#include <fmt/core.h>
#include <fmt/os.h>
#include <tree_sitter/api.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/parser/languages.hpp"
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

struct Listed {
  fs::path path;
  std::uint64_t size = 0;
};

std::vector<Listed> list_files(const std::vector<fs::path>& roots) {
  std::vector<Listed> files;
  for (const auto& root : roots) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      // By extension only, as the scan's filter admits files; the content may still refine it.
      if (!parser::detect_language_from_filename(it->path())) continue;
      files.push_back({it->path(), it->file_size(ec)});
    }
  }
  // Largest first, so one big file does not finish last on its own.
  std::ranges::sort(files, [](const Listed& a, const Listed& b) { return a.size > b.size; });
  return files;
}

// What one thread saw; summed at the end.
struct Tally {
  std::uint64_t parsed = 0;      // went through tree-sitter
  std::uint64_t unparsed = 0;    // recorded whole (prose, simple files)
  std::uint64_t failed = 0;      // read, detection or parse refused
  std::uint64_t bytes = 0;
  std::uint64_t entities = 0;    // front only
  std::uint64_t with_errors = 0; // ts: trees with an error node
  std::map<std::string, std::uint64_t> languages;

  void add(const Tally& other) {
    parsed += other.parsed;
    unparsed += other.unparsed;
    failed += other.failed;
    bytes += other.bytes;
    entities += other.entities;
    with_errors += other.with_errors;
    for (const auto& [name, count] : other.languages) languages[name] += count;
  }
};

void parse_bare(const parser::TreeSitterParser& front, const fs::path& path, Tally& tally) {
  const auto text = parser::read_source_file(path, front.settings().mmap_threshold);
  if (!text) return void(++tally.failed);
  const auto language = parser::detect_language(path, *text);
  if (!language) return void(++tally.failed);
  tally.bytes += text->size();
  ++tally.languages[*language];
  if (parser::is_prose_language(*language) || parser::is_simple_file_language(*language))
    return void(++tally.unparsed);
  auto ts = front.cache()->get_parser(*language);
  if (!ts) return void(++tally.failed);
  const parser::TsTreePtr tree(
      ts_parser_parse_string(ts->get(), nullptr, text->data(), static_cast<std::uint32_t>(text->size())));
  if (!tree) return void(++tally.failed);
  ++tally.parsed;
  if (ts_node_has_error(ts_tree_root_node(tree.get()))) ++tally.with_errors;
}

void parse_front(const parser::TreeSitterParser& front, const fs::path& path, Tally& tally) {
  const auto parsed = front.parse_file(path);
  if (!parsed) return void(++tally.failed);
  tally.bytes += parsed->source.size();
  tally.entities += parsed->entities.size();
  ++tally.languages[parsed->file_info.language];
  ++(parsed->tree ? tally.parsed : tally.unparsed);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Raw parse time of a tree"};
  unsigned threads = std::max(1U, std::thread::hardware_concurrency());
  std::string mode = "ts";
  std::string list_out;
  std::vector<std::string> roots;
  app.add_option("--threads", threads, "Parsing threads")->check(CLI::PositiveNumber);
  app.add_option("--mode", mode, "ts: bare tree-sitter parse; front: the parser front")
      ->check(CLI::IsMember({"ts", "front"}));
  app.add_option("--list-out", list_out, "Write the listed files here, one a line");
  app.add_option("roots", roots, "Trees to parse")->required()->check(CLI::ExistingDirectory);
  CLI11_PARSE(app, argc, argv);

  const auto list_start = Clock::now();
  const auto files = list_files({roots.begin(), roots.end()});
  const double list_s = seconds_since(list_start);
  if (!list_out.empty()) {
    auto out = fmt::output_file(list_out);
    for (const auto& file : files) out.print("{}\n", file.path.string());
  }

  const auto front = parser::TreeSitterParser::create();
  if (!front) {
    fmt::print(stderr, "parser front: {}\n", front.error().message());
    return 1;
  }
  const auto parse_one = mode == "ts" ? parse_bare : parse_front;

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
        for (auto i = next++; i < files.size(); i = next++) parse_one(*front, files[i].path, mine);
        const std::lock_guard lock(total_mutex);
        total.add(mine);
      });
  }
  const double parse_s = seconds_since(parse_start);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);

  const nlohmann::json report{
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
      {"languages", total.languages},
  };
  fmt::print("{}\n", report.dump());
  return 0;
}
