// Telling whether a process recorded earlier is still the one running. A process id alone says
// little once the process is gone: the kernel hands the id to the next process that needs one. The
// id together with the boot and the moment of the process's start (both from /proc) names one
// process of one machine for good.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace larkspindle::utils {

// "{boot id} {start time in clock ticks since boot}" of the live process `pid`; none when there
// is no such process, when it has ended and waits to be reaped (a zombie), or when /proc cannot
// tell. Two processes never share a mark, whatever their ids.
std::optional<std::string> process_start_mark(pid_t pid);

// Whether the process that had `mark` as its start mark under `pid` still runs.
bool process_still_running(pid_t pid, const std::string& mark);

// A process that holds a file open.
struct FileHolder {
  pid_t pid = 0;
  std::string command;  // its command line, the arguments joined by blanks
  bool operator==(const FileHolder&) const = default;
};

// The other processes that hold the file `path` names open, by device and inode (any name of the
// file counts), in process id order, as far as /proc lets this process see them.
std::vector<FileHolder> processes_holding(const std::filesystem::path& path);

}  // namespace larkspindle::utils
