/*
 * Makes temporary folders, runs child processes and captures log output for tests. The folder,
 * working-directory and log helpers change outside state in their constructors and undo it in
 * their destructors, so nested objects must end in reverse order. `run_shell` goes through
 * `run_process`, which feeds input and drains both outputs in one poll loop before it reaps the
 * child. A failed spawn or non-zero exit comes back in the result for the caller to check.
 */
#include "support/test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace larkspindle::testing {

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() / ("larkspindle-test-" + std::to_string(rd()));
    // False means that the name is already taken, so another number is drawn; other failures throw
    // at once.
    if (std::filesystem::create_directory(candidate)) {
      // Links in the temporary path are resolved here, so `path()` compares equal to paths that a
      // program has resolved itself.
      path_ = std::filesystem::canonical(candidate);
      return;
    }
  }
  throw std::runtime_error("could not create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable again before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // `is_directory` follows links, so the second test keeps the permission change off a link's
    // target. The bits are added before `increment` descends into the folder.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::filesystem::path& relative, std::string_view content) const {
  auto full = path_ / relative;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream(full, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  return full;
}

InFolder::InFolder(const std::filesystem::path& folder) : saved_(std::filesystem::current_path()) {
  std::filesystem::current_path(folder);
}
InFolder::~InFolder() { std::filesystem::current_path(saved_); }

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

ProcessResult run_process(const std::vector<std::string>& argv, std::string_view input) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec leaves the child only the copies made on 0, 1 and 2. If it inherited the write
  // end of its own input, it would never see end of file there.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends, since an open write end here would keep the output reads
  // from ever reaching end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  ProcessResult result;
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    result.err = "spawn failed: " + argv[0];
    return result;
  }
  std::size_t written = 0;
  if (input.empty()) {
    close(in_pipe[1]);
    in_pipe[1] = -1;
  } else {
    // A blocking write of a large input could hang while the child itself waits for its full
    // output pipe to be drained.
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  }
  pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_pipe[1], POLLOUT, 0}};
  int open_outputs = 2;
  char buf[65536];
  while (open_outputs > 0) {
    poll(fds, in_pipe[1] >= 0 ? 3 : 2, -1);
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
        const ssize_t n = read(fds[i].fd, buf, sizeof buf);
        // End of file and a read error both retire the stream; poll skips a negative descriptor.
        if (n <= 0) {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open_outputs;
        } else {
          (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
        }
      }
    }
    if (in_pipe[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = write(in_pipe[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 || written == input.size()) {
        close(in_pipe[1]);
        in_pipe[1] = -1;
      }
    }
  }
  // A child may close both outputs while input remains; closing the pipe gives it end of file
  // before the wait below.
  if (in_pipe[1] >= 0) close(in_pipe[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  // For example, exit 3 gives 3, and death by SIGKILL (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

ProcessResult run_shell(const std::string& command) { return run_process({"/bin/sh", "-c", command}); }

std::filesystem::path program_path() { return LARKSPINDLE_BINARY; }
std::filesystem::path test_model_dir() { return LARKSPINDLE_TEST_MODEL_DIR; }
std::filesystem::path sine_model_dir() { return LARKSPINDLE_SINE_MODEL_DIR; }
std::filesystem::path source_dir() { return LARKSPINDLE_SOURCE_DIR; }
std::filesystem::path fixtures_dir() { return LARKSPINDLE_FIXTURES_DIR; }

std::filesystem::path program_path_for_any_user() {
  namespace fs = std::filesystem;
  // Declared before `program`, whose initializer fills it once.
  static const TempDir folder;
  static const fs::path program = [] {
    fs::permissions(folder.path(), fs::perms(0755));
    const fs::path built = program_path();
    for (const fs::path& name : {built.filename(), fs::path("vec0.so"), fs::path("libonnxruntime.so.1")}) {
      // A hard link where the file system allows one: the executable is large. Modes come along.
      std::error_code ec;
      // Linking fails across file systems, for instance; the copy then takes over and throws if it
      // fails too.
      fs::create_hard_link(built.parent_path() / name, folder.path() / name, ec);
      if (ec) fs::copy_file(built.parent_path() / name, folder.path() / name);
    }
    return folder.path() / built.filename();
  }();
  return program;
}

}  // namespace larkspindle::testing

#include "core/log.hpp"

namespace larkspindle::testing {

LogCapture::LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)) {
  sink_->set_pattern("[%l] %n: %v");
  sink_->set_level(spdlog::level::trace);
  previous_level_ = spdlog::get_level();
  spdlog::set_level(spdlog::level::trace);
  // Attached last, once pattern and level are set. The sink writes into `stream_` by reference, so
  // the destructor must detach it before the members go.
  log::process_sink()->add_sink(sink_);
}

LogCapture::~LogCapture() {
  log::process_sink()->remove_sink(sink_);
  spdlog::set_level(previous_level_);
}

std::string LogCapture::text() const {
  sink_->flush();
  return stream_.str();
}

}  // namespace larkspindle::testing
