/*
 * Finds a language server's executable on this machine and builds the configuration to start it
 * with. LspResolver::resolve tries the managed folder, the bundled folder, the system and editor
 * extensions, and hands the first hit to build_config, which joins the catalogue entry with the
 * generated tables. check_servers resolves a list of ids and passes the ones it found to the
 * version probes, which run on parallel threads; warn_not_found then reports on its result. The
 * catalogue is loaded once and shared by all resolvers, which themselves hold just two folder
 * paths.
 */
#include "lsp/manager/resolver.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <mutex>

#include "core/log.hpp"
#include "core/utils/bounded_jobs.hpp"
#include "core/utils/runtime_paths.hpp"
#include "core/utils/text.hpp"
#include "core/utils/utf8.hpp"
#include "lsp/manager/detection.hpp"
#include "lsp/manager/prerequisites.hpp"
#include "lsp/manager/server_tables.hpp"

namespace larkspindle::lsp {
namespace {

namespace fs = std::filesystem;

const log::Logger logger{"larkspindle_lsp::manager::resolver"};

// A copy without the strings that hold the placeholder; an object or array emptied that way goes too.
std::optional<nlohmann::json> without_server_dir(const nlohmann::json& value) {
  if (value.is_string()) return holds_server_dir(value) ? std::nullopt : std::optional(value);
  // A container that was empty from the start is kept; only one emptied by the removal goes. So
  // {"a": {"p": "{server_dir}/x"}, "b": []} becomes {"b": []}.
  if (!value.is_structured() || value.empty()) return value;
  auto out = value.is_array() ? nlohmann::json::array() : nlohmann::json::object();
  // For an array, items() gives the index as key. It is ignored, and push_back closes the gap a
  // dropped element leaves.
  for (const auto& [key, item] : value.items()) {
    auto kept = without_server_dir(item);
    if (!kept) continue;
    if (value.is_array())
      out.push_back(std::move(*kept));
    else
      out[key] = std::move(*kept);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// The install folder of an executable found at `command` whose catalogue bin_path is `bin_path`.
std::string server_dir_of(const fs::path& command, const std::string& bin_path) {
  fs::path dir = command;
  const fs::path relative(bin_path);
  const auto components = std::distance(relative.begin(), relative.end());
  // Goes up one folder per component of bin_path: /r/clangd/bin/clangd with "bin/clangd" takes two
  // steps and gives /r/clangd.
  for (std::ptrdiff_t i = 0; i < components; ++i) {
    // A command with fewer folders than bin_path has components gives an empty string. At the
    // root, parent_path returns the same path, hence the second test.
    if (!dir.has_parent_path() || dir.parent_path() == dir) return {};
    dir = dir.parent_path();
  }
  return utils::to_valid_utf8(dir.string());
}

}  // namespace

std::string_view source_kind_name(LspSource::Kind kind) {
  // Indexed by the number of the Kind, so the order must follow the enum.
  static constexpr std::string_view names[] = {"user_config", "installed", "bundled", "system_wide",
                                               "vs_code_extension"};
  return names[static_cast<std::size_t>(kind)];
}

LspResolver::LspResolver() : LspResolver(install_root(), utils::executable_dir()) {}

// The bundled folder is chosen once, here; resolve does not go through the candidates again.
LspResolver::LspResolver(fs::path managed_dir, const fs::path& executable_dir)
    : managed_dir_(std::move(managed_dir)), bundled_dir_(default_bundled_dir(executable_dir)) {}

fs::path LspResolver::default_bundled_dir(const fs::path& executable_dir) {
  const fs::path candidates[] = {executable_dir / "bundle/lsp-servers", executable_dir / "../bundle/lsp-servers",
                                 executable_dir / "../../bundle/lsp-servers", "./bundle/lsp-servers",
                                 "../bundle/lsp-servers"};
  for (const auto& candidate : candidates) {
    if (path_exists(candidate)) {
      logger()->debug("Using bundled LSP directory: {}", candidate.string());
      return candidate;
    }
  }
  // Returned even though it was not found. find_server_binary then finds nothing below it and
  // resolve goes on to the next source.
  return "./bundle/lsp-servers";
}

const registry::ServerInfo* LspResolver::registry_info(std::string_view server_id) {
  // Initialised once, even when several threads call at the same time. A failed load is remembered
  // as nullopt and not tried again. The catalogue does not change afterwards, so the returned
  // pointers stay valid while the program runs.
  static const std::optional<registry::ServerRegistry> catalogue = [] {
    auto loaded = registry::ServerRegistry::load();
    return loaded ? std::optional(std::move(*loaded)) : std::nullopt;
  }();
  if (!catalogue) return nullptr;
  const auto it = catalogue->servers.find(std::string(server_id));
  return it == catalogue->servers.end() ? nullptr : &it->second;
}

std::optional<fs::path> LspResolver::find_server_binary(const fs::path& base, std::string_view server_id) {
  // Must come before the id is joined to the path: only ids from the fixed list become folder
  // names. An absolute path as id would replace `base` altogether.
  if (!is_catalogue_server(server_id)) return std::nullopt;
  const fs::path folder = base / server_id;
  if (!path_exists(folder)) return std::nullopt;
  // The catalogue's own location goes first. The names below are a fallback, for "gopls" in this
  // order: bin/gopls, gopls, server/gopls and gopls-language-server.
  if (const auto* info = registry_info(server_id)) {
    if (auto path = folder / info->bin_path; path_exists(path)) return path;
  }
  const std::string id(server_id);
  for (const auto& candidate :
       {folder / "bin" / id, folder / id, folder / "server" / id, folder / fmt::format("{}-language-server", id)}) {
    if (path_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

// Without a catalogue entry the env, initialization options and timeout keep their defaults, and
// the arguments too unless the source is UserConfig.
LspServerConfig LspResolver::build_config(std::string_view server_id, const LspSource& source) {
  LspServerConfig config;
  config.command = utils::to_valid_utf8(source.path.string());
  const auto* info = registry_info(server_id);
  // Only a managed or bundled install has the catalogue's folder layout; elsewhere the placeholder
  // would name a folder that is not the server's, so settings that hold it are left out.
  const bool own_layout = source.kind == LspSource::Kind::Installed || source.kind == LspSource::Kind::Bundled;
  const std::string server_dir = info != nullptr && own_layout ? server_dir_of(source.path, info->bin_path) : "";
  // Tests a single argument or env value: in an own layout each one passes, elsewhere one with the
  // placeholder is dropped whole.
  auto usable = [&](const std::string& text) {
    return own_layout || text.find(kServerDirPlaceholder) == std::string::npos;
  };
  // The user's arguments replace the catalogue's and are taken as written, without placeholder
  // replacement. Env, initialization options and timeout still come from the catalogue below.
  if (source.kind == LspSource::Kind::UserConfig) {
    config.args = source.args;
  } else if (info != nullptr) {
    for (const auto& arg : info->args)
      if (usable(arg)) config.args.push_back(replace_server_dir(arg, server_dir));
  }
  if (info != nullptr) {
    for (const auto& [key, value] : info->env)
      if (usable(value)) config.env[key] = replace_server_dir(value, server_dir);
    if (info->initialization_options) {
      config.initialization_options =
          own_layout ? std::optional(substitute_server_dir(*info->initialization_options, server_dir))
                     : without_server_dir(*info->initialization_options);
    }
    if (info->timeout_seconds) config.settings.timeout_seconds = *info->timeout_seconds;
  }
  // A server without a row in the tables uses its own id as language id; "rust-analyzer" has one
  // and gives "rust".
  config.language_id = std::string(generated_registry::language_id(server_id).value_or(server_id));
  config.extensions = generated_registry::extensions(server_id).value_or(std::vector<std::string>{});
  config.heuristics = generated_registry::heuristics(server_id);
  config.settings.rate_limit_per_minute = 120;
  return config;
}

std::optional<ResolutionResult> LspResolver::resolve(std::string_view server_id) const {
  logger()->trace("Resolving LSP server: {}", server_id);
  if (!is_catalogue_server(server_id)) {
    logger()->warn("Rejected unknown server_id '{}' \u2014 not in whitelist", server_id);
    return std::nullopt;
  }
  std::optional<LspSource> source;
  // The searches are chained so that each runs only when the ones before it found nothing: PATH
  // and the editor extensions are not looked at for a server that a managed or bundled folder
  // holds.
  if (auto path = find_server_binary(managed_dir_, server_id)) {
    logger()->info("Resolved {} from Larkspindle install", server_id);
    source = LspSource{LspSource::Kind::Installed, std::move(*path), {}};
  } else if (auto bundled = find_server_binary(bundled_dir_, server_id)) {
    logger()->info("Resolved {} from bundled installation", server_id);
    source = LspSource{LspSource::Kind::Bundled, std::move(*bundled), {}};
  } else {
    logger()->trace("No Larkspindle-managed install for {}", server_id);
    if (auto system = detect_system_lsp(server_id)) {
      logger()->info("Resolved {} from system PATH", server_id);
      source = LspSource{LspSource::Kind::SystemWide, std::move(*system), {}};
    } else if (auto editor = detect_lsp_server(server_id)) {
      logger()->info("Resolved {} from VS Code extension", server_id);
      source = LspSource{LspSource::Kind::VsCodeExtension, std::move(*editor), {}};
    }
  }
  if (!source) {
    logger()->debug("Could not resolve LSP server: {}", server_id);
    return std::nullopt;
  }
  // Needs its own statement before the return: braces are evaluated left to right, so inside them
  // the source would already be moved from.
  auto config = build_config(server_id, *source);
  return ResolutionResult{std::move(*source), std::move(config)};
}

std::optional<std::string> version_probe_failure(std::string_view server_id, const std::filesystem::path& executable) {
  const auto argument = version_argument(server_id);
  // No way to ask counts as no failure, and the program is not started.
  if (!argument) return std::nullopt;
  const auto ran = probe(executable, *argument, kVersionProbeTimeout);
  if (!ran) return fmt::format("it does not start ({} {})", executable.string(), *argument);
  if (ran->answered) return std::nullopt;
  // The first line says why (a shim's message); what follows is often a backtrace.
  const auto text = utils::trim(ran->output);
  // A probe killed at the timeout ends here too, since it counts as printing nothing: "`--version`
  // failed without output".
  if (text.empty()) return fmt::format("`{}` failed without output", *argument);
  return std::string(utils::trim(*utils::first_line(text)));
}

std::vector<std::optional<std::string>> version_probe_failures(
    std::span<const std::pair<std::string_view, std::filesystem::path>> servers) {
  // A probe mostly waits for its program, so every one gets a thread.
  auto finished = utils::run_bounded(servers.size(), servers.size(), [&](std::size_t i) {
    return std::pair(i, version_probe_failure(servers[i].first, servers[i].second));
  });
  std::vector<std::optional<std::string>> failures(servers.size());
  // Each result carries its index, so failures[i] belongs to servers[i] whatever order the probes
  // finish in.
  for (auto& [i, failure] : finished) failures[i] = std::move(failure);
  return failures;
}

std::vector<ServerCheck> check_servers(std::span<const std::string_view> server_ids, const LspResolver& resolver) {
  std::vector<ServerCheck> checks;
  std::vector<std::pair<std::string_view, std::filesystem::path>> found;
  for (const auto id : server_ids) {
    auto resolved = resolver.resolve(id);
    checks.push_back({std::string(id), resolved ? std::optional(std::move(resolved->source)) : std::nullopt, {}});
    // The path is copied because checks keeps its own. The id stays a view into the caller's list,
    // which outlives this call.
    if (checks.back().source) found.emplace_back(id, checks.back().source->path);
  }
  auto failures = version_probe_failures(found);
  // failures has entries for the found servers only, in the order of checks, so the iterator moves
  // on only at a check with a source. With A found, B not and C found, A takes entry 0 and C entry
  // 1.
  auto failure = failures.begin();
  for (auto& check : checks) {
    if (check.source) check.failure = std::move(*failure++);
  }
  return checks;
}

void warn_not_found(std::span<const ServerCheck> checks) {
  // Views into checks, valid until the log call below has formatted them.
  std::vector<std::string_view> missing;
  for (const auto& check : checks) {
    if (!check.source) missing.push_back(check.server_id);
  }
  if (!missing.empty())
    logger()->warn("Language servers not found ({} of {}): {}", missing.size(), checks.size(),
                   fmt::join(missing, ", "));
}

}  // namespace larkspindle::lsp
