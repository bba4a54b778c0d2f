/*
 * Reads standard input line by line and answers each line by its first word. `start` prints the
 * header and the help, then hands the loop a new searcher; the loop keeps one LineReader, whose
 * buffer carries bytes read past one line over to the next. A failed lookup, path check or
 * statistics query is printed and the shell goes on, while an error on the input or output stream
 * ends the loop and goes back to the caller.
 */
#include "cli/commands/repl.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/app/paths.hpp"
#include "cli/commands/console.hpp"
#include "cli/commands/search.hpp"
#include "core/search/name_lookup.hpp"
#include "core/utils/text.hpp"
#include "core/utils/utf8.hpp"

namespace larkspindle::cli::commands::repl {

namespace {

using larkspindle::search::CodebaseSearcher;

constexpr std::size_t kListed = 10;

constexpr std::string_view kHelp =
    "\nCommands:\n"
    "  help              - Show this help message\n"
    "  scan <path>       - Check a directory to scan (indexing is `larkspindle scan`)\n"
    "  search <query>    - Search for symbols\n"
    "  analyze           - Name the command that runs analyses\n"
    "  stats             - Show statistics\n"
    "  quit              - Exit REPL\n";

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

Error io_error(IoError error) { return Error(std::move(error)); }

// Lines of standard input through plain blocking reads, which work alike on a terminal, a pipe and
// a regular file.
class LineReader {
 public:
  // The next line with its "\n" into `line` (cleared first); empty at the end of input.
  Result<void> read_line(std::string& line) {
    line.clear();
    while (true) {
      // Bytes left from the previous read are used up before the next read, which overwrites the
      // buffer from its beginning.
      const auto newline = std::find(buffer_.begin() + start_, buffer_.begin() + end_, '\n');
      const bool complete = newline != buffer_.begin() + end_;
      line.append(buffer_.begin() + start_, complete ? newline + 1 : newline);
      // If one read brings "help\nstats\n", the first call returns "help\n" and leaves `start_` at
      // 5; the next call takes "stats\n" from the buffer without reading.
      start_ = complete ? static_cast<std::size_t>(newline + 1 - buffer_.begin()) : end_;
      if (complete) break;
      const auto got = ::read(STDIN_FILENO, buffer_.data(), buffer_.size());
      // A signal may interrupt the blocking read before any data arrives; that is no failure, so
      // the read is tried again.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::unexpected(io_error(IoError::last()));
      start_ = 0;
      end_ = static_cast<std::size_t>(got);
      // At the end of input the line keeps what was gathered, so a last line without "\n" is still
      // answered; the call after it returns an empty line.
      if (got == 0) break;
    }
    // The check waits for the whole line because a read may end in the middle of a multi-byte
    // character.
    if (!utils::is_valid_utf8(line)) {
      return std::unexpected(io_error(
          IoError{std::make_error_code(std::errc::illegal_byte_sequence), "stream did not contain valid UTF-8"}));
    }
    return {};
  }

 private:
  std::array<char, 8192> buffer_{};
  // The unread bytes are those from `start_` up to but not including `end_`; equal values mean
  // that the buffer is used up.
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

void scan_word(const std::vector<std::string_view>& words) {
  if (words.size() < 2) return print("Usage: scan <path>\n");
  const auto path = validate_path(std::string(words[1]), kExistingDirectory);
  if (!path) return print(fmt::format("Invalid path: {}\n", path.error().message()));
  // The shell holds no indexing pipeline: it checks the path and says how to index it.
  print(fmt::format("Not scanned: the shell does not index. Run `larkspindle scan {}`\n", path_text(*path)));
}

void search_word(const CodebaseSearcher& searcher, const std::vector<std::string_view>& words) {
  if (words.size() < 2) return print("Usage: search <query>\n");
  // The words are joined again with single spaces, so "search foo   bar" looks for "foo bar".
  const auto query = fmt::format("{}", fmt::join(words.begin() + 1, words.end(), " "));
  const auto found = larkspindle::search::find_by_name(searcher.pool, {.text = query});
  if (!found) return print(fmt::format("Search error: {}\n", found.error().message()));
  // The heading counts the whole lookup result while the list stops at `kListed`: 25 hits print
  // "Found 25 results" and ten lines.
  std::string out = fmt::format("Found {} results\n", found->size());
  for (std::size_t i = 0; i < std::min(found->size(), kListed); ++i) {
    const auto& entity = (*found)[i].entity;
    out += fmt::format("  {}. {} ({})\n", i + 1, entity.name(), entity.type_name());
  }
  print(out);
}

void stats_word(const db::Database& database, std::string_view database_path) {
  const auto stats = database.get_stats();
  if (!stats) return print(fmt::format("Stats error: {}\n", stats.error().message()));
  print(fmt::format("Database: {}\n  Files:         {}\n  Entities:      {}\n  Relationships: {}\n", database_path,
                    stats->files, stats->entities, stats->relationships));
}

}  // namespace

CliResult<void> start(const db::Database& database) {
  print(title_block("Larkspindle REPL"));
  print(fmt::format("\nDatabase: {}\n", database.path()));
  print(kHelp);
  print("\n");
  // The temporary searcher lives until the end of this full expression, so the reference the loop
  // holds stays valid for the whole session.
  return run_repl_loop(search::make_searcher(database), database, database.path());
}

CliResult<void> run_repl_loop(const CodebaseSearcher& searcher, const db::Database& database,
                              std::string_view database_path) {
  LineReader reader;
  std::string line;
  while (true) {
    print("> ");
    // The prompt has no newline, so without the flush it could stay in the buffer while the read
    // blocks.
    if (std::fflush(stdout) != 0) return std::unexpected(CliError(io_error(IoError::last())));
    LS_TRY(lift(reader.read_line(line)));
    // A blank line still holds its "\n", so an empty string can only mean the end of input; blank
    // lines are passed over below, once trimmed.
    if (line.empty()) return {};
    const auto words = utils::split_whitespace(utils::trim(line));
    if (words.empty()) continue;
    const auto word = words.front();
    if (word == "help") {
      print(kHelp);
    } else if (word == "quit" || word == "exit") {
      print("Goodbye!\n");
      return {};
    } else if (word == "scan") {
      scan_word(words);
    } else if (word == "search") {
      search_word(searcher, words);
    } else if (word == "analyze") {
      print("No analysis run: the shell does not analyze. Run `larkspindle analyze --kind <kind>`\n");
    } else if (word == "stats") {
      stats_word(database, database_path);
    } else {
      print(fmt::format("Unknown command: {}\nType 'help' for available commands.\n", word));
    }
  }
}

}  // namespace larkspindle::cli::commands::repl
