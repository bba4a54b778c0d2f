// A loopback model host (model_server.py) run for one test, and the environment that points the
// download code at it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/embeddings/model_files.hpp"
#include "support/loopback_server.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace larkspindle::embeddings::testing {

namespace t = larkspindle::testing;

using ::larkspindle::testing::ScopedEnv;

class ModelServer {
 public:
  // Serves `root`; `options` are model_server.py's flags.
  explicit ModelServer(const std::filesystem::path& root, const std::vector<std::string>& options = {})
      : server_(t::source_dir() / "tests/core/embeddings/model_server.py", root, options) {}

  void stop() { server_.stop(); }
  int port() const { return server_.port(); }
  std::string url(std::string_view path = "") const {
    return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
  }
  // The request paths so far, in order.
  std::vector<std::string> requests() const { return server_.requests(); }

 private:
  t::LoopbackServer server_;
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
