#include "cli/commands/doctor.hpp"

#include <fmt/core.h>
#include <sqlite3.h>
#include <sys/statvfs.h>
#include <tree_sitter/api.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "cli/app/open_database.hpp"
#include "cli/app/terminal.hpp"
#include "core/database/damage.hpp"
#include "core/database/database.hpp"
#include "core/database/sqlite.hpp"
#include "core/embeddings/model_files.hpp"
#include "core/parser/compiled_grammars.hpp"
#include "core/utils/memory_guard.hpp"

namespace larkspindle::cli::commands::doctor {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t gib(std::uint64_t bytes) { return bytes >> 30; }

CheckResult check_model() {
  constexpr std::string_view name = "Embedding model";
  const auto cache = embeddings::model_cache_dir();
  if (!cache) return {name, CheckStatus::warning, "Could not determine cache directory"};
  const fs::path& folder = *cache;
  if (embeddings::model_files_present(folder))
    return {name, CheckStatus::ok, fmt::format("Ready at {}", folder.string())};
  std::error_code ec;
  if (fs::exists(folder, ec)) {
    return {
        name, CheckStatus::warning,
        fmt::format("Incomplete model cache at {} — missing files will be re-fetched on first use", folder.string())};
  }
  return {name, CheckStatus::warning,
          fmt::format("Not downloaded ({}) — will be fetched (Hugging Face, mirror fallback) on first scan/embed",
                      folder.string())};
}

CheckResult check_disk() {
  constexpr std::string_view name = "Disk space";
  struct statvfs root {};
  if (::statvfs("/", &root) != 0) return {name, CheckStatus::warning, "Could not determine disk usage"};
  const std::uint64_t available = gib(static_cast<std::uint64_t>(root.f_bavail) * root.f_frsize);
  const std::uint64_t total = gib(static_cast<std::uint64_t>(root.f_blocks) * root.f_frsize);
  const std::uint64_t used_percent = total == 0 ? 0 : 100 - available * 100 / total;
  return {name, available == 0 ? CheckStatus::failure : CheckStatus::ok,
          fmt::format("{} GB free on {} ({}% used)", available, "/", used_percent)};
}

CheckResult check_memory() {
  constexpr std::string_view name = "Memory";
  const auto memory = utils::system_memory().value_or(utils::MemoryFigures{});
  const auto total = gib(memory.total_bytes);
  const auto available = gib(memory.available_bytes);
  if (memory.total_bytes >= (std::uint64_t{4} << 30)) {
    return {name, CheckStatus::ok, fmt::format("{} GB total ({} GB available)", total, available)};
  }
  return {name, CheckStatus::warning,
          fmt::format("{} GB total RAM ({} GB available) — embedding throughput will be limited", total, available)};
}

// Every compiled grammar must load into a parser: a grammar built for another ABI would not.
CheckResult check_grammars() {
  constexpr std::string_view name = "Tree-sitter grammars";
  const std::unique_ptr<TSParser, decltype(&ts_parser_delete)> parser(ts_parser_new(), ts_parser_delete);
  for (const auto& grammar : parser::compiled_grammars()) {
    if (!ts_parser_set_language(parser.get(), grammar.language())) {
      return {name, CheckStatus::failure,
              fmt::format("Parser failed to initialise: {}",
                          Error::parser(fmt::format("cannot load the {} grammar", grammar.name)).message())};
    }
  }
  return {name, CheckStatus::ok, "Parser initialised successfully"};
}

// A check's one line: `text`, and the way out when it names a damaged database.
std::string with_way_out(std::string text) {
  if (!db::names_damaged_database(text)) return text;
  return fmt::format("{} — {}", text, db::damaged_database_way_out());
}

// One line of what a check found, its findings joined.
std::string joined_findings(std::string_view check, const std::vector<std::string>& findings) {
  std::string text;
  for (const std::string& finding : findings) {
    if (!text.empty()) text += "; ";
    for (const char c : finding) text += c == '\n' ? ' ' : c;
  }
  return fmt::format("{} found damage: {} — {}", check, text, db::damaged_database_way_out());
}

// SQLite's checks of the whole file; empty when they find nothing wrong, else what they found. The
// integrity check reads every page and holds each index against its table (the quick check does
// not, and an index entry naming another row lets a stale or duplicate row in); the foreign key
// check finds rows naming a parent row that is gone. Their verdict is the file's for every process:
// damage found makes each refuse to write it, a sound file clears what any process found before.
// On a large index they read for a while (26 s on gigabytes), so a spinner says so meanwhile.
std::string check_file(const db::Database& database) {
  constexpr std::size_t kFindingsShown = 3;
  Spinner spinner("Checking the database file for damage...");
  // A check the damage stops is a finding too: its error is what it found.
  const auto query = [&](const std::string& sql,
                         const std::function<Result<std::string>(db::Row)>& read) -> Result<std::vector<std::string>> {
    auto found = [&]() -> Result<std::vector<std::string>> {
      auto conn = LS_TRY(database.pool().get());
      return conn->query_map(sql, read);
    }();
    if (!found && db::is_damage(found.error())) return std::vector<std::string>{found.error().message()};
    return found;
  };
  const auto integrity = query(fmt::format("PRAGMA integrity_check({})", kFindingsShown),
                               [](db::Row row) { return row.get<std::string>(0); });
  if (!integrity) return with_way_out(fmt::format("Integrity check failed: {}", integrity.error().message()));
  if (integrity->size() != 1 || integrity->front() != "ok") {
    database.pool().note_damage(sqlite3_errstr(SQLITE_CORRUPT));
    return joined_findings("Integrity check", *integrity);
  }
  const auto orphans = query(
      fmt::format("SELECT \"table\", rowid, parent FROM pragma_foreign_key_check LIMIT {}", kFindingsShown),
      [](db::Row row) -> Result<std::string> {
        const std::string table = LS_TRY(row.get<std::string>(0));
        const std::int64_t rowid = LS_TRY(row.get<std::int64_t>(1));
        return fmt::format("{} row {} names a row of {} that is gone", table, rowid, LS_TRY(row.get<std::string>(2)));
      });
  if (!orphans) return with_way_out(fmt::format("Foreign key check failed: {}", orphans.error().message()));
  if (!orphans->empty()) {
    database.pool().note_damage(sqlite3_errstr(SQLITE_CORRUPT));
    return joined_findings("Foreign key check", *orphans);
  }
  database.pool().clear_damage();
  return {};
}

std::string_view mark(CheckStatus status) {
  switch (status) {
    case CheckStatus::ok:
      return "✅";
    case CheckStatus::warning:
      return "⚠️";
    case CheckStatus::failure:
      return "❌";
  }
  return "";
}

}  // namespace

CheckResult check_database(const fs::path& database) {
  constexpr std::string_view name = "Database";
  // A check looks and leaves no database behind where there was none.
  std::error_code ec;
  if (!fs::exists(database, ec)) {
    return {name, CheckStatus::warning,
            fmt::format("No database at {} — run `larkspindle scan <path>` to build one", database.string())};
  }
  auto opened = open_database(database, DatabaseAccess::read);
  if (!opened) {
    return {name, CheckStatus::failure,
            with_way_out(fmt::format("Failed to open database: {}", opened.error().message()))};
  }
  if (auto damage = check_file(*opened); !damage.empty()) return {name, CheckStatus::failure, std::move(damage)};
  const auto counts = opened->get_stats();
  if (!counts) {
    return {name, CheckStatus::warning,
            with_way_out(fmt::format("Open OK but stats query failed: {}", counts.error().message()))};
  }
  return {name, CheckStatus::ok,
          fmt::format("Open OK — {} entities, {} relationships, {} files", counts->entities, counts->relationships,
                      counts->files)};
}

void execute(const fs::path& database) {
  fmt::print("\n🏥 Larkspindle Health Check\n\n");
  std::fflush(stdout);
  const std::array<CheckResult, 5> results = {check_model(), check_database(database), check_disk(), check_memory(),
                                              check_grammars()};
  std::size_t failures = 0;
  std::size_t warnings = 0;
  for (const auto& result : results) {
    fmt::print("{}  {:<25} {}\n", mark(result.status), result.name, result.message);
    failures += result.status == CheckStatus::failure;
    warnings += result.status == CheckStatus::warning;
  }
  fmt::print("\n");
  if (failures > 0) {
    fmt::print("❌  {} error(s), {} warning(s) found.\n   Some features may not work correctly.\n", failures, warnings);
  } else if (warnings > 0) {
    fmt::print("⚠️  {} warning(s) found — larkspindle should still work.\n", warnings);
  } else {
    fmt::print("✅  All checks passed — larkspindle is ready!\n");
  }
  fmt::print("\n");
  std::fflush(stdout);
}

}  // namespace larkspindle::cli::commands::doctor
