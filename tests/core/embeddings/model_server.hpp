// A loopback model host (model_server.py) run for one test, and the environment that points the
// download code at it.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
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

// A loopback host that takes every connection and never says a word: the kernel completes the TCP
// handshakes from the listen queue, and nothing ever reads or writes. An HTTPS address on it waits
// in the TLS handshake, which is part of connecting.
class SilentHost {
 public:
  SilentHost() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(address.sin_port);
  }
  ~SilentHost() { ::close(fd_); }
  SilentHost(const SilentHost&) = delete;
  SilentHost& operator=(const SilentHost&) = delete;

  std::string https_url(std::string_view path = "") const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // Plain HTTP: the request is sent and nothing comes back.
  std::string http_url(std::string_view path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  int fd_;
  int port_ = 0;
};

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
