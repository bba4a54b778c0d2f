// What a language server needs besides itself (Node.js, Go, a Java runtime, ...): the fixed lists per
// catalogue server, whether this machine has each one, how hard it is to get and a hint how to.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspindle::lsp {

struct Prerequisite {
  enum class Kind : std::uint8_t { Command, Runtime, PackageManager, Manual };
  Kind kind = Kind::Command;
  std::string name;                        // shown to people: "Node.js"
  std::string command;                     // executable looked up on PATH: "node"
  std::optional<std::string> min_version;  // Command: major.minor.patch
  std::optional<std::string> env_var;      // Runtime: a variable naming the runtime's home
  std::optional<std::string> url;          // Manual: download page
  std::string instructions;                // Manual: one line

  // May run `command --version` (bounded by kVersionProbeTimeout); blocks the calling thread.
  bool is_satisfied() const;
  std::string install_instructions() const;
  bool operator==(const Prerequisite&) const = default;
};

struct PrerequisitesResult {
  std::string server_id;
  std::vector<Prerequisite> satisfied;
  std::vector<Prerequisite> missing;
};

std::vector<Prerequisite> get_prerequisites(std::string_view server_id);
PrerequisitesResult check_prerequisites(std::string_view server_id);
std::uint8_t get_install_difficulty(const Prerequisite& prerequisite);  // 0 (easy) to 3

using Semver = std::array<std::uint64_t, 3>;
// The first number a.b.c standing between word boundaries, where letters, digits (of any script)
// and "_" are word characters; none when there is no match or a part is not an ASCII number that
// fits 64 bits.
std::optional<Semver> parse_semver(std::string_view text);

// The first executable file of that name in the folders of PATH, in order.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// The named tool checks: each answers whether one of its executables is on PATH.
const std::map<std::string, std::function<bool()>, std::less<>>& prereq_checks();

// A version probe that has not ended by then is killed and counts as printing nothing.
inline constexpr auto kVersionProbeTimeout = std::chrono::seconds(10);
struct Probe {
  std::string output;     // standard output and standard error, joined
  bool answered = false;  // it ended by itself with status 0
};
// Runs `program arg` with no input, killed at `timeout`; none when it cannot start.
std::optional<Probe> probe(const std::filesystem::path& program, std::string_view arg,
                           std::chrono::milliseconds timeout);
// The output of probe, or none when the program cannot start.
std::optional<std::string> probe_output(const std::filesystem::path& program, std::string_view arg,
                                        std::chrono::milliseconds timeout);

}  // namespace larkspindle::lsp
