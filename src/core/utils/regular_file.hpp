// Reading a small file a tree holds (an ignore file, a configuration), whatever the tree puts at
// its place: the open never waits (a FIFO's plain open waits for a writer forever), and only a
// regular file is read.
#pragma once

#include <fcntl.h>

#include <string>

#include "core/error.hpp"

namespace larkspindle::utils {

// The whole content of `name`, taken relative to the open folder `dir_fd` (AT_FDCWD: the working
// folder; links followed). Fails with the system's error, or "is not a regular file" for a FIFO,
// socket, device or folder.
std::expected<std::string, IoError> read_regular_file(const std::string& name, int dir_fd = AT_FDCWD);

}  // namespace larkspindle::utils
