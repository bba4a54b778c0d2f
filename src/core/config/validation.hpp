// Checks of configuration values beyond their types: errors make a configuration invalid,
// warnings are advice. Never changes the configuration, never fails.
#pragma once

#include <string>
#include <vector>

#include "core/config/app_config.hpp"

namespace larkspindle::config {

struct ValidationResult {
  std::vector<std::string> errors;    // in the order found
  std::vector<std::string> warnings;  // in the order found

  bool is_valid() const { return errors.empty(); }
  // Appends the other's findings after this one's.
  void merge(ValidationResult&& other);
};

class ConfigValidator {
 public:
  // Sections in file order; logs one outcome line.
  ValidationResult validate_app_config(const AppConfig& config) const;
};

}  // namespace larkspindle::config
