// A Python server run on loopback for one test: `script ROOT LOG [OPTIONS...]` prints the port it
// listens on as its first output and appends one line per request to LOG.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace larkspindle::testing {

class LoopbackServer {
 public:
  LoopbackServer(const std::filesystem::path& script, const std::filesystem::path& root,
                 const std::vector<std::string>& options = {}) {
    log_ = log_dir_.path() / "requests.log";
    std::vector<std::string> argv = {"/usr/bin/python3", script.string(), root.string(), log_.string()};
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
  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  int port() const { return port_; }
  // The log's lines so far, in order.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::istringstream in(std::filesystem::exists(log_) ? read_file(log_) : "");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  TempDir log_dir_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A loopback port whose connections the kernel completes and nobody ever reads or answers: a host
// that takes a request and stalls.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(fd_, 16) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/model"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace larkspindle::testing
