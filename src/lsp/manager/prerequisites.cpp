/*
 * Decides which tools a language server needs before it can be installed and whether this machine
 * has them. get_prerequisites turns a server id into a list, is_satisfied tests each entry through
 * find_on_path and sometimes a version probe, and check_prerequisites sorts the list into
 * satisfied and missing. The display names set in that list are also the keys by which the install
 * hints and difficulty ratings are chosen, so the three must change together. A separate table of
 * named checks tests presence on PATH alone.
 */
#include "lsp/manager/prerequisites.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/process/args.hpp>
#include <boost/process/async.hpp>
#include <boost/process/child.hpp>
#include <boost/process/io.hpp>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>

#include "core/utils/utf8.hpp"

namespace larkspindle::lsp {
namespace {

namespace bp = boost::process;

Prerequisite command(std::string name, std::string cmd, std::optional<std::string> min_version) {
  return {Prerequisite::Kind::Command, std::move(name), std::move(cmd), std::move(min_version), {}, {}, {}};
}
Prerequisite runtime(std::string name, std::string cmd, std::optional<std::string> env_var) {
  return {Prerequisite::Kind::Runtime, std::move(name), std::move(cmd), {}, std::move(env_var), {}, {}};
}
Prerequisite package_manager(std::string name, std::string cmd) {
  return {Prerequisite::Kind::PackageManager, std::move(name), std::move(cmd), {}, {}, {}, {}};
}
Prerequisite manual(std::string name, std::string cmd, std::string instructions, std::string url) {
  // The link comes before the instructions in the struct but after them in this function's
  // parameters. Both are strings, so a swap here would still compile.
  return {Prerequisite::Kind::Manual, std::move(name), std::move(cmd), {}, {}, std::move(url), std::move(instructions)};
}

constexpr std::string_view kGoDownloads = "https://go.dev/dl/";
constexpr std::string_view kRustupInstaller = "https://sh.rustup.rs";
constexpr std::string_view kDotnetDownloads = "https://dotnet.microsoft.com/download";
constexpr std::string_view kJdkDownloads = "https://adoptium.net/";
constexpr std::string_view kSwiftDownloads = "https://www.swift.org/install/";
constexpr std::string_view kFlutterInstall = "https://docs.flutter.dev/get-started/install";

bool any_on_path(std::initializer_list<std::string_view> names) {
  for (const auto name : names)
    if (find_on_path(name)) return true;
  return false;
}

// One decoded character with its byte range in the text, end excluded. Matching works on
// characters, while the digits are cut out of the text by bytes.
struct CodePoint {
  UChar32 c;
  std::size_t begin;
  std::size_t end;
};

// Word characters as Unicode regular expressions define them: letters, numbers and "_".
bool is_word(UChar32 c) { return c == '_' || (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0; }
// Decimal digits of every script count, not just 0 to 9. The sign test keeps the negative value of
// an invalid sequence away from the ICU lookup.
bool is_digit(UChar32 c) { return c >= 0 && u_charType(c) == U_DECIMAL_DIGIT_NUMBER; }

std::vector<CodePoint> decode(std::string_view text) {
  std::vector<CodePoint> out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    const auto begin = static_cast<std::size_t>(i);
    UChar32 c = 0;
    // The macro itself moves i past the sequence, so the loop has no increment of its own.
    U8_NEXT(s, i, length, c);  // an invalid sequence gives a negative value: not a word character
    out.push_back({c, begin, static_cast<std::size_t>(i)});
  }
  return out;
}

// The whole text must be consumed. from_chars reads ASCII digits only and reports a value above 64
// bits as an error, so both cases give nullopt.
std::optional<std::uint64_t> ascii_number(std::string_view digits) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

// Returns the first group of three dotted numbers that stands apart from other word characters.
// "tool 1.20.3 (stable)" gives 1, 20, 3; "1.20" gives nullopt.
std::optional<Semver> parse_semver(std::string_view text) {
  const auto cps = decode(text);
  const auto n = cps.size();
  auto digits_end = [&](std::size_t i) {
    while (i < n && is_digit(cps[i].c)) ++i;
    return i;
  };
  for (std::size_t start = 0; start < n; ++start) {
    // A start inside a word or a longer number is refused; otherwise "10.2.3" could also be tried
    // from its "0".
    if (!is_digit(cps[start].c) || (start > 0 && is_word(cps[start - 1].c))) continue;
    // Digits are word characters, so each group is a whole run of digits; only the dots and the
    // boundary after the last run can fail.
    std::array<std::pair<std::size_t, std::size_t>, 3> groups{};
    std::size_t at = start;
    bool matched = true;
    for (std::size_t g = 0; g < 3 && matched; ++g) {
      if (g > 0) {
        // Besides the dot, a digit must follow it. That makes every group at least one character
        // long, which the "second - 1" below relies on.
        if (at >= n || cps[at].c != '.' || at + 1 >= n || !is_digit(cps[at + 1].c)) {
          matched = false;
          break;
        }
        ++at;
      }
      const auto end = digits_end(at);
      groups[g] = {at, end};
      at = end;
    }
    if (!matched || (at < n && is_word(cps[at].c))) continue;
    Semver version{};
    for (std::size_t g = 0; g < 3; ++g) {
      const auto from = cps[groups[g].first].begin;
      const auto to = cps[groups[g].second - 1].end;
      const auto value = ascii_number(text.substr(from, to - from));
      if (!value) return std::nullopt;  // digits of another script, or too large: later matches are not tried
      version[g] = *value;
    }
    return version;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  // A name with a slash is a path, not a command. An absolute one would also replace the PATH
  // folder when joined.
  if (path == nullptr || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    const auto colon = rest.find(':');
    const auto folder = rest.substr(0, colon);
    // An empty PATH entry means the current folder, as in a shell: the middle entry of
    // "/usr/bin::/bin" is searched as ".".
    const auto candidate = std::filesystem::path(folder.empty() ? "." : folder) / name;
    std::error_code ec;
    // A folder of that name, or a file without execute permission, is passed over and the search
    // continues.
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    // Tested after the candidate so that the last entry, which no colon follows, is searched too.
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

// Runs the program with one argument and collects what it prints, standard output before standard
// error. nullopt means it could not be started. The flag in the result is true only for a run that
// ended within the timeout with exit code 0.
std::optional<Probe> probe(const std::filesystem::path& program, std::string_view arg,
                           std::chrono::milliseconds timeout) {
  boost::asio::io_context context;
  std::future<std::string> out;
  std::future<std::string> err;
  std::error_code start_error;
  bp::child child = [&] {
    // The output pipes are not close-on-exec: a probe started meanwhile on another thread would
    // inherit this one's write ends and keep its reader waiting until that other program ends.
    static std::mutex starting;
    // The lock covers the start alone and is released when the lambda returns, so probes on
    // several threads still run side by side.
    const std::lock_guard started(starting);
    return bp::child(program.string(), bp::args({std::string(arg)}), bp::std_in.close(), bp::std_out > out,
                     bp::std_err > err, context, start_error);
  }();
  if (start_error) return std::nullopt;
  context.run_for(timeout);
  // The context stops by itself once both pipes have been read to their end. If it has not
  // stopped, the time ran out first.
  if (!context.stopped()) {
    std::error_code ignored;
    child.terminate(ignored);
    // Whatever the killed program left in its pipes; a grandchild holding them open is not waited for.
    context.restart();
    context.run_for(std::chrono::milliseconds(500));
    // The futures must not be read here: with a pipe still open they have no value, and get()
    // would block.
    if (!context.stopped()) return Probe{};
    child.wait(ignored);
    return Probe{utils::to_valid_utf8(out.get()) + utils::to_valid_utf8(err.get()), false};
  }
  std::error_code wait_error;
  // The end of the output does not supply an exit code; that is known only after the wait.
  child.wait(wait_error);
  const bool answered = !wait_error && child.exit_code() == 0;
  return Probe{utils::to_valid_utf8(out.get()) + utils::to_valid_utf8(err.get()), answered};
}

// Passes on the text whatever the exit code, and also what a timed-out program had printed. Only a
// program that did not start gives nullopt.
std::optional<std::string> probe_output(const std::filesystem::path& program, std::string_view arg,
                                        std::chrono::milliseconds timeout) {
  auto result = probe(program, arg, timeout);
  if (!result) return std::nullopt;
  return std::move(result->output);
}

// Tests this machine at the time of the call. The minimum version is looked at for the Command
// kind alone; the others ask for presence.
bool Prerequisite::is_satisfied() const {
  switch (kind) {
    case Kind::Command: {
      const auto program = find_on_path(command);
      if (!program) return false;
      if (!min_version) return true;
      auto output = probe_output(*program, "--version", kVersionProbeTimeout);
      if (!output) output = probe_output(*program, "version", kVersionProbeTimeout);
      const auto found = parse_semver(output.value_or(""));
      const auto minimum = parse_semver(*min_version);
      // A version that cannot be read is not held against a program that is present.
      if (!found || !minimum) return true;
      // The parts are compared as numbers from the left, so 1.9.9 is below 1.20.0.
      return *found >= *minimum;
    }
    case Kind::Runtime: {
      if (find_on_path(command)) return true;
      // For a runtime outside PATH the variable is enough: with JAVA_HOME set and no java on PATH,
      // Java counts as present.
      if (!env_var) return false;
      const char* value = std::getenv(env_var->c_str());
      return value != nullptr && utils::is_valid_utf8(value);
    }
    case Kind::PackageManager:
    case Kind::Manual:
      return find_on_path(command).has_value();
  }
  return false;
}

std::string Prerequisite::install_instructions() const {
  if (kind == Kind::Manual)
    return fmt::format("{}: {}{}", name, instructions, url ? fmt::format(" ({})", *url) : std::string());
  // Kept when no kind and name below match, as for PHP: "Install PHP: See official documentation".
  // Renaming an entry in get_prerequisites without its line here falls back to this text.
  std::string hint = "See official documentation";
  if (kind == Kind::Command && name == "Go") hint = fmt::format("sudo apt install golang-go  # or: {}", kGoDownloads);
  if (kind == Kind::Command && name == "rustup")
    hint = fmt::format("curl --proto '=https' --tlsv1.2 -sSf {} | sh", kRustupInstaller);
  if (kind == Kind::Command && name == "Node.js") hint = "sudo apt install nodejs npm  # or: nvm install node";
  if (kind == Kind::Runtime && name == ".NET SDK")
    hint = fmt::format("sudo apt install dotnet-sdk-8.0  # or: {}", kDotnetDownloads);
  if (kind == Kind::Runtime && name == "Java")
    hint = fmt::format("sudo apt install default-jdk  # or: {}", kJdkDownloads);
  if (kind == Kind::Runtime && name == "Ruby") hint = "sudo apt install ruby ruby-dev";
  if (kind == Kind::PackageManager && name == "npm") hint = "Comes with Node.js";
  if (kind == Kind::PackageManager && name == "gem") hint = "Comes with Ruby";
  return fmt::format("Install {}: {}", name, hint);
}

// An id that is not listed, such as clangd, gets an empty list, and check_prerequisites then
// reports nothing missing.
std::vector<Prerequisite> get_prerequisites(std::string_view server_id) {
  static const std::vector<std::string_view> node_and_npm{"typescript-language-server", "volar",
                                                          "svelte-language-server",     "html-languageserver",
                                                          "graphql-language-service",   "sql-language-server",
                                                          "bash-language-server",       "nomicfoundation-solc"};
  const auto node = [] { return command("Node.js", "node", "18.0.0"); };
  if (std::ranges::find(node_and_npm, server_id) != node_and_npm.end()) return {node(), package_manager("npm", "npm")};
  if (server_id == "pyright") return {node()};
  if (server_id == "gopls") return {command("Go", "go", "1.20.0")};
  if (server_id == "rust-analyzer") return {command("rustup", "rustup", std::nullopt)};
  if (server_id == "jdtls" || server_id == "kotlin-language-server" || server_id == "metals")
    return {runtime("Java", "java", "JAVA_HOME")};
  if (server_id == "csharp-ls" || server_id == "fsautocomplete") return {runtime(".NET SDK", "dotnet", "DOTNET_ROOT")};
  if (server_id == "ruby-lsp") return {runtime("Ruby", "ruby", std::nullopt), package_manager("gem", "gem")};
  if (server_id == "phpactor") return {runtime("PHP", "php", std::nullopt)};
  if (server_id == "sourcekit-lsp")
    return {manual("Swift toolchain", "swift", "Install Swift toolchain", std::string(kSwiftDownloads))};
  if (server_id == "dart-ls")
    return {
        manual("Dart SDK or Flutter SDK", "dart", "Install Flutter SDK (includes Dart)", std::string(kFlutterInstall))};
  return {};
}

PrerequisitesResult check_prerequisites(std::string_view server_id) {
  PrerequisitesResult result{std::string(server_id), {}, {}};
  for (auto& prerequisite : get_prerequisites(server_id))
    (prerequisite.is_satisfied() ? result.satisfied : result.missing).push_back(std::move(prerequisite));
  return result;
}

// Rates from 0 to 3 by kind and display name: rustup and npm give 0, Go 1, .NET SDK 3. A name
// without its own case takes the last value of its kind, so PHP gives 1.
std::uint8_t get_install_difficulty(const Prerequisite& p) {
  switch (p.kind) {
    case Prerequisite::Kind::Command:
      return p.name == "rustup" ? 0 : (p.name == "Go" || p.name == "Node.js") ? 1 : 2;
    case Prerequisite::Kind::Runtime:
      return p.name == ".NET SDK" ? 3 : 1;
    case Prerequisite::Kind::PackageManager:
      return p.name == "npm" ? 0 : 1;
    case Prerequisite::Kind::Manual:
      return p.name == "Swift toolchain" ? 3 : 2;
  }
  return 2;
}

// Looser than Prerequisite: "node" passes with any version, and "java" ignores JAVA_HOME.
// std::less<> lets callers look up a string_view without building a string. The map is built once,
// but each check searches PATH when it is called.
const std::map<std::string, std::function<bool()>, std::less<>>& prereq_checks() {
  static const std::map<std::string, std::function<bool()>, std::less<>> checks{
      {"node", [] { return any_on_path({"node"}); }},
      {"npm", [] { return any_on_path({"npm"}); }},
      {"python",
       [] {
         return any_on_path({"python", "python3"});
       }},
      {"pip",
       [] {
         return any_on_path({"pip", "pip3"});
       }},
      {"go", [] { return any_on_path({"go"}); }},
      {"java", [] { return any_on_path({"java"}); }},
      {"ruby", [] { return any_on_path({"ruby"}); }},
      {"gem", [] { return any_on_path({"gem"}); }},
      {"dotnet", [] { return any_on_path({"dotnet"}); }},
      {"swift", [] { return any_on_path({"swift"}); }},
      {"dart", [] { return any_on_path({"dart"}); }},
      {"coursier",
       [] {
         return any_on_path({"cs", "coursier"});
       }},
      {"swift-toolchain", [] { return any_on_path({"sourcekit-lsp"}); }},
      // phpactor's catalogue entry requires "php": without a check it could never be installed.
      {"php", [] { return any_on_path({"php"}); }},
  };
  return checks;
}

}  // namespace larkspindle::lsp
