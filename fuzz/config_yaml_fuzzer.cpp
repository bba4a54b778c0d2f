// The YAML configuration file as the loader reads it, then checked by the validator. A file the
// reader accepts must write back (the `config` command saves what it read) and read as itself.
#include "core/config/app_config.hpp"
#include "core/config/validation.hpp"
#include "fuzz_support.hpp"

using namespace larkspindle;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  auto config = config::AppConfig::from_yaml(text);
  if (!config) return 0;
  (void)config::ConfigValidator().validate_app_config(*config);
  auto written = config->to_yaml();
  if (!written) fuzz::fail("an accepted configuration cannot be written: " + written.error().message);
  auto again = config::AppConfig::from_yaml(*written);
  if (!again) fuzz::fail("a written configuration cannot be read: " + again.error().message + "\n" + *written);
  fuzz::check(*again == *config, "the configuration changed on its way through the writer");
  return 0;
}
