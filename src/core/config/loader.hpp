// Loading the configuration file from a path, and the error type of configuration work.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/config/app_config.hpp"
#include "core/expected.hpp"

namespace larkspindle::config {

class ConfigError {
 public:
  // Declaration order is fixed.
  enum class Kind { NotFound, Read, Parse, Invalid, Validation, Watch };

  ConfigError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  // A reader failure is always a parse error carrying the reader's text.
  ConfigError(YamlError error) : kind_(Kind::Parse), text_(std::move(error.message)) {}

  static ConfigError not_found(std::string text) { return {Kind::NotFound, std::move(text)}; }
  static ConfigError read(std::string text) { return {Kind::Read, std::move(text)}; }
  static ConfigError invalid(std::string text) { return {Kind::Invalid, std::move(text)}; }
  static ConfigError validation(std::string text) { return {Kind::Validation, std::move(text)}; }
  static ConfigError watch(std::string text) { return {Kind::Watch, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // The display form, e.g. "Failed to parse YAML: duplicate field `pool_size` at line 3 column 3".
  std::string message() const;

 private:
  Kind kind_;
  std::string text_;
};

template <class T>
using ConfigResult = Expected<T, ConfigError>;

// Loads one configuration file and keeps the first successful result. Thread-safe.
class ConfigLoader {
 public:
  explicit ConfigLoader(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }

  // The cached configuration, else the file's (a missing file gives the defaults), then cached.
  // When the file is read, the keys it skipped go to `unknown`, if given.
  ConfigResult<AppConfig> load(std::vector<UnknownKey>* unknown = nullptr);

  // Reads `path`: defaults with a warning when nothing is there, else the parsed file, the keys it
  // skipped going to `unknown`, if given.
  ConfigResult<AppConfig> load_from_file(const std::filesystem::path& path,
                                         std::vector<UnknownKey>* unknown = nullptr) const;

 private:
  std::filesystem::path path_;
  mutable std::shared_mutex mutex_;
  std::optional<AppConfig> current_;  // guarded by mutex_
};

}  // namespace larkspindle::config
