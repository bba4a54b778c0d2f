// Finding a catalogue server installed outside the managed folder: system-wide (PATH, known install
// folders, an environment variable, a special detector) or inside an editor extension.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspindle::lsp {

struct SdkPath {
  std::string_view base_dir;  // a leading "~/" means the home folder
  std::string_view executable;
  std::string_view label;  // for the log
};

struct SystemLspEntry {
  std::string_view server_id;
  std::vector<std::string_view> executable_names;  // looked up on PATH, in order
  std::vector<SdkPath> sdk_paths;
  std::optional<std::string_view> env_var;  // a folder whose "bin" may hold the executable
  std::function<std::optional<std::filesystem::path>()> special_detector;  // tried first
};

struct VsCodeExtensionEntry {
  std::string_view server_id;
  std::string_view publisher;
  std::string_view extension_name;  // a folder name begins with "<publisher>.<extension_name>"
  std::string_view executable_path;
  std::vector<std::string_view> alt_paths;
};

const SystemLspEntry* find_system_lsp(std::string_view server_id);
std::optional<std::filesystem::path> detect_system_lsp(std::string_view server_id);
std::optional<std::filesystem::path> detect_flutter_dart();

const VsCodeExtensionEntry* find_by_server_id(std::string_view server_id);
std::optional<std::filesystem::path> get_vscode_extensions_dir();
std::map<std::string, std::filesystem::path> build_extension_index();
// From the index built once per process, else a direct scan of the extensions folder.
std::optional<std::filesystem::path> detect_lsp_server(std::string_view server_id);

}  // namespace larkspindle::lsp
