// Configuration templates: named starting points for a project's configuration file, eight of
// them built in. A registry lives in memory only; nothing is loaded or saved.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/config/app_config.hpp"
#include "core/config/loader.hpp"
#include "core/error.hpp"

namespace larkspindle::config {

// Field order is the key order of the JSON form.
struct TemplateConfig {
  std::string name;         // the registry's key, e.g. "web_development"
  std::string description;  // one sentence
  std::string category;     // listing group, e.g. "Web Development"
  std::vector<std::string> tags;
  AppConfig config;                           // what applying the template yields
  std::vector<std::string> extensions;        // ".js", or whole names such as "Makefile"
  std::vector<std::string> exclude_patterns;  // globs, e.g. "node_modules/*"
  std::vector<std::string> use_cases;

  // Default configuration, empty lists.
  TemplateConfig(std::string name, std::string description, std::string category);

  // Append copies in order; chainable.
  TemplateConfig& with_tags(const std::vector<std::string>& texts);
  TemplateConfig& with_extensions(const std::vector<std::string>& texts);
  TemplateConfig& with_excludes(const std::vector<std::string>& texts);
  TemplateConfig& with_use_cases(const std::vector<std::string>& texts);

  // Pretty-printed JSON (two blanks per level), members in field order, no final line break.
  std::string to_json() const;
};

// "{name}.template.json", refused for a name that would lead out of the folder it is written to.
Result<std::filesystem::path> template_export_file_name(const std::string& name);

// Replaces `path` with to_json(); a failed write leaves an existing file as it was.
Result<void> export_template(const TemplateConfig& tmpl, const std::filesystem::path& path);

class ConfigurationTemplates {
 public:
  // The eight built-in templates.
  ConfigurationTemplates();

  // Stores under the template's name, replacing any template of that name.
  void add_template(TemplateConfig tmpl);
  // Exact, case-sensitive lookup; valid until the registry next changes.
  const TemplateConfig* get_template(const std::string& name) const;
  // A copy of the template's configuration, or Invalid "Template '{name}' not found".
  ConfigResult<AppConfig> apply_template(const std::string& name) const;
  // Every stored name, in no defined order.
  std::vector<const std::string*> list_templates() const;
  bool remove_template(const std::string& name);

 private:
  std::unordered_map<std::string, TemplateConfig> templates_;
};

}  // namespace larkspindle::config
