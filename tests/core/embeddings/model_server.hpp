// A loopback model host (model_server.py) run for one test, and the environment that points the
// download code at it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/embeddings/model_files.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace larkspindle::embeddings::testing {

namespace t = larkspindle::testing;

using ::larkspindle::testing::ScopedEnv;

class ModelServer {
 public:
  // Serves `root`; `options` are model_server.py's flags.
  explicit ModelServer(const std::filesystem::path& root, std::vector<std::string> options = {}) {
    log_ = log_dir_.path() / "requests.log";
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     (t::source_dir() / "tests/core/embeddings/model_server.py").string(),
                                     root.string(), log_.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      std::vector<char*> raw;
      for (auto& arg : argv) raw.push_back(arg.data());
      raw.push_back(nullptr);
      ::execv(raw[0], raw.data());
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* stream = ::fdopen(out[0], "r");
    if (std::fscanf(stream, "%d", &port_) != 1) port_ = 0;
    std::fclose(stream);
  }
  ~ModelServer() { stop(); }
  ModelServer(const ModelServer&) = delete;
  ModelServer& operator=(const ModelServer&) = delete;

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  int port() const { return port_; }
  std::string url(std::string_view path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // The request paths so far, in order.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::istringstream in(std::filesystem::exists(log_) ? t::read_file(log_) : "");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  t::TempDir log_dir_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// An address on a loopback port nothing listens on (the discard port).
inline std::string closed_loopback_url() { return "http://127.0.0.1:9/model"; }

// Both sources pointed at given bases, the mirror not preferred, verification on.
struct SourcesAt {
  SourcesAt(const std::string& hub, const std::string& mirror)
      : hub_(("LARKSPINDLE_HF_BASE_URL"), hub), mirror_("LARKSPINDLE_MODEL_MIRROR_URL", mirror) {}
  ScopedEnv hub_;
  ScopedEnv mirror_;
  ScopedEnv prefer_{"LARKSPINDLE_MODEL_PREFER_MIRROR", std::nullopt};
  ScopedEnv skip_{"LARKSPINDLE_SKIP_MODEL_VERIFY", std::nullopt};
};

// The test model's files with their sha256sum digests, as a digest table.
struct ServedDigests {
  ServedDigests() {
    for (const auto file : REQUIRED_FILES) {
      const auto out = t::run_process({"sha256sum", (t::test_model_dir() / file).string()}).out;
      texts.push_back(out.substr(0, 64));
    }
    for (std::size_t i = 0; i < REQUIRED_FILES.size(); ++i) table.push_back({REQUIRED_FILES[i], texts[i]});
  }
  std::vector<std::string> texts;
  std::vector<PinnedDigest> table;
};

}  // namespace larkspindle::embeddings::testing
