// The spawn step shared by start-up, explicit start and restart: every configured server that has
// a project marker under a workspace root is started there, at most four at a time; one server is
// kept per language id (the first to finish starting) and every failure becomes a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "lsp/client/async.hpp"
#include "lsp/client/server.hpp"
#include "lsp/config/config.hpp"
#include "lsp/error.hpp"

namespace larkspindle::lsp {

inline constexpr std::size_t kMaxConcurrentStarts = 4;

struct SpawnResult {
  std::unordered_map<std::string, LspServer> started;  // at most one per language id
  std::vector<ServerSpawnFailure> failures;            // in the order they were recorded
};

// Whether the server applies under `root`: it has no heuristics, or a marker lies within `depth`.
bool applies_under(const LspServerConfig& server, const std::filesystem::path& root, std::uint64_t depth);

// Starts each server once under every root where it applies within `depth` (the workspace's marker
// depth), in list order as slots free up. Failures come in finishing order, then one "Failed to
// spawn for any workspace root" for each server whose language neither started nor failed.
// Returns when every start it began has finished; never fails as a whole.
async::Task<SpawnResult> spawn_servers(std::vector<LspServerConfig> servers, std::vector<std::filesystem::path> roots,
                                       std::uint64_t depth);

}  // namespace larkspindle::lsp
