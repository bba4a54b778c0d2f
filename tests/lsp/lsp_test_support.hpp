// Helpers of the LSP tests: a runtime per test, pipes on it, and configurations for the scripted
// fake server and the real servers of third_party/test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <filesystem>
#include <fstream>
#include <string>

#include "lsp/client/async.hpp"
#include "lsp/config/config.hpp"
#include "support/test_support.hpp"

namespace larkspindle::lsp::testing {

inline const std::filesystem::path kTestsDir = larkspindle::testing::source_dir() / "tests" / "lsp";
inline const std::filesystem::path kNodeBin =
    larkspindle::testing::source_dir() / "third_party" / "test" / "node_modules" / ".bin";

// The fake server run with one script (a JSON object, see fake_server.py).
inline LspServerConfig fake_server(const nlohmann::json& script, std::uint64_t timeout_seconds = 5) {
  LspServerConfig config;
  config.language_id = "fake";
  config.command = "/usr/bin/python3";
  config.args = {(kTestsDir / "fake_server.py").string(), script.dump()};
  config.settings.timeout_seconds = timeout_seconds;
  return config;
}

// Both ends of a pipe as stream descriptors on `executor`.
struct Pipe {
  boost::asio::posix::stream_descriptor read;
  boost::asio::posix::stream_descriptor write;
};
inline Pipe make_pipe(const boost::asio::any_io_executor& executor) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  return {boost::asio::posix::stream_descriptor(executor, fds[0]),
          boost::asio::posix::stream_descriptor(executor, fds[1])};
}

// Every JSON line of the fake server's log.
inline std::vector<nlohmann::json> read_log(const std::filesystem::path& path) {
  std::vector<nlohmann::json> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

}  // namespace larkspindle::lsp::testing
