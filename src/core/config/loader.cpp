/*
 * Reads the configuration file into an AppConfig and reports failures as a ConfigError whose kind
 * picks the message prefix. A load looks in the cache, then reads the path, checks the bytes as
 * UTF-8 and hands the text to the YAML reader. Only a success is cached, so a failed load is tried
 * again on the next call.
 */
#include "core/config/loader.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include "core/utils/utf8.hpp"
#include "core/log.hpp"

namespace larkspindle::config {
namespace {

const log::Logger logger{"larkspindle_core::config::loader"};

std::string os_text(int err) {
  return fmt::format("{} (os error {})", std::error_code(err, std::generic_category()).message(), err);
}

// The whole file as UTF-8 text, or the failure's text.
std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
  std::error_code ec;
  // Opening a directory can succeed on Linux and fail only at the first read, so it is refused
  // here with a clear reason.
  if (std::filesystem::is_directory(path, ec)) return std::unexpected(os_text(EISDIR));
  // Cleared so that a stale value is not reported; if opening fails without setting errno, EIO
  // stands in.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(os_text(errno != 0 ? errno : EIO));
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::unexpected("failed to read the file");
  if (!utils::is_valid_utf8(text)) return std::unexpected("stream did not contain valid UTF-8");
  return text;
}

}  // namespace

std::string ConfigError::message() const {
  // Indexed by the numeric value of Kind, so the entries must keep its order: Parse is 2 and takes
  // "Failed to parse YAML: ".
  static constexpr std::string_view prefixes[] = {"Configuration file not found: ",
                                                  "Failed to read configuration: ",
                                                  "Failed to parse YAML: ",
                                                  "Invalid configuration: ",
                                                  "Validation error: ",
                                                  "Watch error: "};
  return std::string(prefixes[static_cast<std::size_t>(kind_)]) + text_;
}

ConfigResult<AppConfig> ConfigLoader::load(std::vector<UnknownKey>* unknown) {
  {
    // The shared lock ends before the file is read, so concurrent first calls may each read it. A
    // cache hit leaves `unknown` untouched.
    const std::shared_lock lock(mutex_);
    if (current_) return *current_;
  }
  ConfigResult<AppConfig> loaded = load_from_file(path_, unknown);
  if (!loaded) return loaded;
  {
    const std::unique_lock lock(mutex_);
    current_ = *loaded;
  }
  logger()->info("✅ Loaded configuration from {}", path_.string());
  return loaded;
}

ConfigResult<AppConfig> ConfigLoader::load_from_file(const std::filesystem::path& path,
                                                     std::vector<UnknownKey>* unknown) const {
  std::error_code ec;
  // An error from the check itself counts as a missing file and gives the defaults too.
  if (!std::filesystem::exists(path, ec) || ec) {
    logger()->warn("Configuration file not found: {}, using defaults", path.string());
    return AppConfig{};
  }
  auto text = read_text(path);
  if (!text) return std::unexpected(ConfigError::read(std::move(text).error()));
  auto config = AppConfig::from_yaml(*text, unknown);
  if (!config) return std::unexpected(ConfigError(std::move(config).error()));
  return std::move(*config);
}

}  // namespace larkspindle::config
