/*
 * Installs a catalogue server by trying the mirror and then the entry's own source, and records
 * the success in marker files. install_server looks up the entry, checks what is already there and
 * which tools are present, makes the folder and hands it to download_server. When the mirror
 * fails, that function branches on the source type: a release or direct download is fetched, while
 * a package-manager source is first turned into a PackageRun by package_step and then executed by
 * run. The markers come last, because a later call takes them as a sign of a finished install.
 */
#include "lsp/installation/installer.hpp"

#include <fmt/format.h>
#include <sys/wait.h>

#include <boost/asio/io_context.hpp>
#include <boost/process/args.hpp>
#include <boost/process/async.hpp>
#include <boost/process/child.hpp>
#include <boost/process/env.hpp>
#include <boost/process/environment.hpp>
#include <boost/process/io.hpp>
#include <boost/process/start_dir.hpp>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "core/utils/utf8.hpp"
#include "lsp/installation/archive.hpp"
#include "lsp/installation/github.hpp"
#include "lsp/installation/pinned_download.hpp"
#include "lsp/manager/prerequisites.hpp"
#include "lsp/manager/server_tables.hpp"

namespace larkspindle::lsp::installation {
namespace {

namespace fs = std::filesystem;
namespace bp = boost::process;
using registry::SourceType;

const log::Logger logger{"larkspindle_lsp::installation::installer"};

// One package-manager run and the texts of its failures.
struct PackageRun {
  std::string program;
  std::vector<std::string> args;
  // A name that the process's environment already has gets this value instead in the child.
  std::vector<std::pair<std::string, std::string>> env;  // added to the process's own
  std::optional<fs::path> working_dir;                   // else the process's own
  std::string_view start_failed;                         // "Failed to run npm install"
  // A format string filled at run time with the child's standard error, so it needs exactly one
  // {}. Like start_failed it is a view and owns nothing: the text must outlive the run, as the
  // literals in package_step do.
  std::string_view exit_failed;                          // "npm install failed: {}"
};

// A path as one argument: its text with invalid UTF-8 replaced.
std::string argument(const fs::path& path) { return utils::to_valid_utf8(path.native()); }

// Resolves the program on PATH, starts it, collects both output streams until they close and then
// judges the exit status. A program that is not found gives the same kind of error as a failed
// start, with the system's "no such file" text as its cause.
InstallResult<void> run(const PackageRun& step) {
  const auto program = find_on_path(step.program);
  if (!program)
    return std::unexpected(
        InstallError(std::string(step.start_failed),
                     {InstallError::os(std::make_error_code(std::errc::no_such_file_or_directory)).message()}));
  // A copy of the environment: the variables set below reach the child and leave this process's
  // own unchanged.
  bp::environment environment = boost::this_process::environment();
  for (const auto& [name, value] : step.env) environment[name] = value;
  boost::asio::io_context context;
  std::future<std::string> out;
  std::future<std::string> err;
  std::error_code start_error;
  // With start_error passed in, a failed start is reported through it instead of as an exception.
  // The two futures are tied to the context and receive their text only while it runs.
  bp::child child(program->string(), bp::args(step.args), environment,
                  bp::start_dir(step.working_dir.value_or(fs::current_path()).string()),
                  bp::std_in<bp::null, bp::std_out> out, bp::std_err > err, context, start_error);
  if (start_error)
    return std::unexpected(InstallError(std::string(step.start_failed), {InstallError::os(start_error).message()}));
  // Has to come before the wait and before get(). It empties both pipes as the child writes;
  // waiting first could hang on a child blocked by a full pipe, and the futures would never be
  // filled.
  context.run();
  std::error_code wait_error;
  child.wait(wait_error);
  // The raw wait status, not the exit code, hence the W macros below: a child that exits with 1
  // gives 256 here, and WEXITSTATUS turns that back into 1.
  const int status = child.native_exit_code();
  (void)out.get();
  const auto errors = utils::to_valid_utf8(err.get());
  // A child ended by a signal has no exit code, so WIFEXITED is tested first and such an end
  // counts as a failure too.
  if (wait_error || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return fail(fmt::vformat(step.exit_failed, fmt::make_format_args(errors)));
  return {};
}

InstallResult<void> create_folder(const fs::path& folder) {
  std::error_code ec;
  // A folder that already exists is no error, so repeating an install into the same place passes
  // here.
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(InstallError::os(ec));
  return {};
}

InstallResult<void> write_text(const fs::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so a write that fails only at that point, for instance on a full
  // disk, still shows in the stream state tested next.
  if (out) out.close();
  if (!out) return std::unexpected(InstallError::last_os());
  return {};
}

// The package-manager step of `type`, prepared (files written, folders made) and ready to run.
InstallResult<PackageRun> package_step(const registry::ServerInfo& server, const fs::path& dir) {
  const auto& source = server.source;
  const std::string version = source.version.value_or("latest");
  const auto missing = [](std::string_view what) { return fail(fmt::format("{} source missing package name", what)); };
  switch (source.type) {
    case SourceType::Npm: {
      if (!source.package) return missing("NPM");
      // npm gets no package name on its command line; it reads the dependency from this file,
      // which is why the run below has `dir` as its working directory. For package "foo" without a
      // version the dependency is {"foo": "latest"}.
      const nlohmann::ordered_json document = {
          {"name", "lsp-install"}, {"version", "1.0.0"}, {"dependencies", {{*source.package, version}}}};
      if (auto written = write_text(dir / "package.json", document.dump()); !written)
        return std::unexpected(written.error());
      return PackageRun{"npm",
                        {"install", "--production", "--no-package-lock"},
                        {},
                        dir,
                        "Failed to run npm install",
                        "npm install failed: {}"};
    }
    case SourceType::Pip: {
      if (!source.package) return missing("Pip");
      // pip3 wins when both are on PATH. An empty result means neither was found and ends the step
      // before anything runs.
      std::string pip = find_on_path("pip3") ? "pip3" : (find_on_path("pip") ? "pip" : "");
      if (pip.empty()) return fail("pip not found");
      return PackageRun{pip,
                        {"install", "--target", argument(dir), *source.package + "==" + version},
                        {},
                        std::nullopt,
                        "Failed to run pip install",
                        "pip install failed: {}"};
    }
    // The version is not added to the argument, so a suffix such as "@v1.2.0" has to be part of
    // the package text itself. GOBIN puts the executables straight into the server folder, and
    // GOPATH keeps Go's working files in a subfolder of it.
    case SourceType::GoInstall:
      if (!source.package) return missing("Go");
      return PackageRun{
          "go",         {"install", *source.package}, {{"GOPATH", (dir / "go").native()}, {"GOBIN", dir.native()}},
          std::nullopt, "Failed to run go install",   "go install failed: {}"};
    case SourceType::DotnetTool: {
      if (!source.package) return missing(".NET");
      if (auto made = create_folder(dir / "tools"); !made) return std::unexpected(made.error());
      return PackageRun{
          "dotnet",
          {"tool", "install", "--tool-path", argument(dir / "tools"), "--version", version, *source.package},
          {},
          std::nullopt,
          "Failed to run dotnet tool install",
          "dotnet tool install failed: {}"};
    }
    // The gems go into a subfolder, while --bindir places their launchers in the server folder
    // itself.
    case SourceType::Gem: {
      if (!source.package) return missing("Gem");
      if (auto made = create_folder(dir / "gems"); !made) return std::unexpected(made.error());
      return PackageRun{"gem",
                        {"install", "--install-dir", argument(dir / "gems"), "--bindir", argument(dir), "--version",
                         version, "--no-document", *source.package},
                        {{"GEM_HOME", (dir / "gems").native()}},
                        std::nullopt,
                        "Failed to run gem install",
                        "gem install failed: {}"};
    }
    case SourceType::Coursier:
      if (!source.package) return missing("Coursier");
      // Looked up ahead of the run so that the failure can name the installation page; run alone
      // would only report that the program could not be started.
      if (!find_on_path("cs"))
        return fail(fmt::format("Coursier (cs) not found. Please install it from {}", kCoursierInstallPage));
      return PackageRun{"cs",
                        {"install", "--install-dir", argument(dir), *source.package + ":" + version},
                        {},
                        std::nullopt,
                        "Failed to run cs install",
                        "Coursier install failed: {}"};
    // Release, direct and system sources end here if passed in; download_server deals with them
    // before it calls this function.
    default:
      return fail("not a package-manager source");
  }
}

}  // namespace

InstallResult<fs::path> download_direct(const registry::ServerInfo& server, const fs::path& server_dir,
                                        DownloadProgress* progress) {
  const auto& source = server.source;
  if (!source.url) return fail("Direct download source missing URL");
  std::string url = *source.url;
  for (const auto& [placeholder, value] :
       {std::pair<std::string_view, std::string_view>{"{version}", source.version.value_or("latest")},
        {"{platform}", kPlatform.platform},
        {"{arch}", kPlatform.arch},
        {"{os}", kPlatform.os}}) {
    replace_all(url, placeholder, value);
  }
  const auto name = url.substr(url.rfind('/') == std::string::npos ? 0 : url.rfind('/') + 1);
  const auto target = server_dir / name;
  // The digest is checked before the unpacking below, so an archive that fails the check is not
  // opened.
  if (auto pinned = download_pinned(url, target, progress, source.expected_sha256, "download", server.name); !pinned)
    return std::unexpected(pinned.error());
  if (auto unpacked = unpack_by_name(target, server_dir, /*single_gzip=*/false); !unpacked)
    return std::unexpected(unpacked.error());
  return server_dir;
}

InstallResult<fs::path> download_server(const registry::ServerInfo& server, const fs::path& server_dir,
                                        DownloadProgress* progress, ManifestCache& cache) {
  logger()->debug("Attempting tier 1 (mirror) download for {}", server.name);
  // The caller's observer is kept out of this attempt, so it sees no byte counts from a mirror
  // download that then fails and starts over at the original source.
  auto mirrored = download_from_mirror(server, server_dir, &no_progress(), cache);
  if (mirrored) {
    logger()->info("Downloaded {} from mirror", server.name);
    if (progress != nullptr) progress->on_complete();
    return mirrored;
  }
  // The mirror's error ends in the log. If the original source fails as well, the caller gets only
  // that second error.
  logger()->info("Mirror download failed for {}: {}. Falling back to original source.", server.name,
                 mirrored.error().message());
  logger()->debug("Attempting tier 2 (original source) download for {}", server.name);
  switch (server.source.type) {
    case SourceType::GithubRelease:
      return download_github_release(server, server_dir, progress);
    case SourceType::Download:
      return download_direct(server, server_dir, progress);
    // Nothing is fetched for a server that comes with the system; the folder is returned as it is
    // and counts as a success.
    case SourceType::System:
      return server_dir;
    default:
      break;
  }
  // Preparing may already write package.json or make a subfolder, and those stay in place if the
  // run fails.
  auto step = package_step(server, server_dir);
  if (!step) return std::unexpected(std::move(step).error());
  if (auto ran = run(*step); !ran) return std::unexpected(std::move(ran).error());
  if (progress != nullptr) progress->on_complete();
  return server_dir;
}

// Goes from checks that change nothing to steps that write: the prerequisites are settled before
// the folder is made, so a missing tool leaves no trace on disk.
std::expected<InstallOutcome, InstallFailure> install_server(const LspManager& manager, std::string_view server_id,
                                                             DownloadProgress* progress) {
  const auto found = manager.registry().servers.find(std::string(server_id));
  if (found == manager.registry().servers.end())
    return std::unexpected(InstallFailure(InstallError(fmt::format("Unknown server: {}", server_id))));
  const auto& server = found->second;
  logger()->info("Installing LSP server: {}", server.name);
  const auto folder = manager.install_dir() / server.id;
  std::error_code ec;
  if (manager.is_installed(server.id)) {
    // With an error code passed in, a path that cannot be examined counts as absent, which leads
    // to a new install rather than an exception.
    if (fs::exists(folder / server.bin_path, ec)) return InstallOutcome::already_installed;
    logger()->warn("{} is marked installed but {} is missing; installing it again", server.id, server.bin_path);
  }
  for (const auto& name : server.requires_.value_or(std::vector<std::string>{})) {
    auto met = manager.check_prerequisite(name);
    // Two different failures: a check that could not be carried out passes on its message alone,
    // while a tool found to be absent also fills missing_prerequisite, so a caller can tell them
    // apart.
    if (!met) return std::unexpected(InstallFailure(InstallError(met.error().message())));
    if (!*met)
      return std::unexpected(InstallFailure(InstallError(fmt::format("Missing prerequisite: {}", name)), name));
  }
  const auto fail_with = [](InstallError error) { return std::unexpected(InstallFailure(std::move(error))); };
  if (auto made = create_folder(folder); !made) return fail_with(made.error());
  if (auto installed = download_server(server, folder, progress); !installed) return fail_with(installed.error());
  // Written only once download_server has succeeded. A first install that breaks off earlier
  // therefore has no marker, and the next call tries again instead of answering already_installed.
  if (auto marked = write_text(folder / ".installed", ""); !marked) return fail_with(marked.error());
  if (server.source.version) {
    if (auto marked = write_text(folder / ".version", *server.source.version); !marked)
      return fail_with(marked.error());
  }
  logger()->info("Successfully installed {}", server.name);
  return InstallOutcome::installed;
}

}  // namespace larkspindle::lsp::installation
