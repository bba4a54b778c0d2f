// The language-server configuration file ("larkspindle-lsp.toml"), read from disk as the program
// reads it. Every failure must come back as the configuration error, never an exception or a crash.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.hpp"
#include "lsp/config/config.hpp"

using namespace larkspindle;

namespace {

std::filesystem::path config_file;

void remove_folder() { std::filesystem::remove_all(config_file.parent_path()); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  std::string folder = (std::filesystem::temp_directory_path() / "larkspindle-fuzz-toml-XXXXXX").string();
  if (!::mkdtemp(folder.data())) fuzz::fail("no temporary folder");
  config_file = std::filesystem::path(folder) / "larkspindle-lsp.toml";
  std::atexit(remove_folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  {
    std::ofstream out(config_file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    if (!out) fuzz::fail("cannot write the configuration file");
  }
  auto config = lsp::Config::load_from(config_file);
  if (!config) {
    fuzz::check(config.error().kind() == lsp::LspError::Kind::Config, "a bad file gave another kind of error");
    return 0;
  }
  for (const auto& server : config->lsp_servers) {
    fuzz::check(!server.language_id.empty() && !server.command.empty(), "a server without language or command");
  }
  return 0;
}
