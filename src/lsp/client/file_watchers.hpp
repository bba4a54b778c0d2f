// The files a server asked to hear about: the watchers it registers for
// "workspace/didChangeWatchedFiles" ("client/registerCapability"), kept until it unregisters them,
// so that a file this program writes can be reported to the servers that watch it. Used from any
// thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/processing/glob.hpp"
#include "lsp/client/protocol.hpp"

namespace larkspindle::lsp {

class FileWatchers {
 public:
  // The params of "client/registerCapability": the registrations of watched files are kept by
  // their id, a later one of the same id in place of the earlier; others are ignored.
  void registered(const Json& params);
  // The params of "client/unregisterCapability": the registrations named are dropped.
  void unregistered(const Json& params);
  // Whether a kept watcher asks for changes of the file at this absolute path. A pattern is matched
  // against the whole path, a relative pattern below its base folder; "*" may cross folders.
  bool watches_change(std::string_view path) const;

 private:
  mutable std::mutex lock_;
  std::unordered_map<std::string, std::shared_ptr<processing::GlobSet>> registrations_;
};

}  // namespace larkspindle::lsp
