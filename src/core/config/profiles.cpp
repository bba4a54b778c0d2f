/*
 * Keeps a registry of named configuration templates, seeded from a built-in table, and turns a
 * template into JSON for export. The constructor lays each table row over a default
 * TemplateConfig; later additions and removals act on the same map, built-in names included.
 * Applying a template hands back a copy of its configuration, while exporting goes through
 * to_json() and a file replacement. The registry methods here take no lock, so sharing one object
 * between threads while it changes needs outside synchronisation.
 */
#include "core/config/profiles.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/utils/atomic_file.hpp"

namespace larkspindle::config {
namespace {

const log::Logger logger{"larkspindle_core::config::profiles"};

// A built-in template: everything that differs from a default TemplateConfig.
struct BuiltIn {
  // Table rows are filled by position, so the field order here must match every row; swapping the
  // two adjacent bools would still compile.
  const char* name;
  const char* description;
  const char* category;
  std::vector<std::string> tags;
  const char* url;
  const char* level;
  // In bytes, e.g. 5242880 for web_development, which is 5 * 1024 * 1024, or 5 MiB.
  std::uint64_t max_file_size;
  bool enable_embeddings;
  bool verbose;
  std::vector<std::string> extensions;
  std::vector<std::string> exclude_patterns;
  std::vector<std::string> use_cases;
};

// In the order the registry adds them.
const std::vector<BuiltIn>& built_ins() {
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid. C++ makes this initialisation thread-safe.
  static const std::vector<BuiltIn> table{
      {"web_development",
       "Optimized for modern web applications with frontend and backend code",
       "Web Development",
       {"javascript", "typescript", "react", "vue", "nodejs", "python", "django"},
       "sqlite:///larkspindle_web.db",
       "INFO",
       5242880,
       true,
       false,
       {".js", ".jsx", ".ts", ".tsx", ".vue", ".svelte", ".py", ".html", ".css", ".scss", ".less", ".json", ".yaml",
        ".yml", ".md"},
       {"node_modules/*", "dist/*", "build/*", ".next/*", ".nuxt/*", "coverage/*", "*.min.js", "*.min.css",
        "*.bundle.js", "*.chunk.js"},
       {"React/Vue/Angular applications", "Node.js backend services", "Full-stack web development",
        "Progressive Web Apps"}},
      {"data_science",
       "Optimized for data science projects with Jupyter notebooks and analysis scripts",
       "Data Science",
       {"python", "jupyter", "pandas", "numpy", "ml", "analytics"},
       "sqlite:///larkspindle_datascience.db",
       "DEBUG",
       52428800,
       true,
       true,
       {".py", ".ipynb", ".r", ".R", ".jl", ".csv", ".json", ".parquet", ".h5", ".md", ".txt", ".yaml", ".yml"},
       {"*.pkl", "*.pickle", "__pycache__/*", ".ipynb_checkpoints/*", "data/raw/*", "models/*", "*.h5", "*.hdf5",
        "venv/*", ".venv/*", "conda-env/*"},
       {"Machine learning projects", "Data analysis pipelines", "Research notebooks", "Statistical analysis"}},
      {"mobile_development",
       "Optimized for iOS and Android mobile app development",
       "Mobile Development",
       {"swift", "kotlin", "react-native", "flutter", "ios", "android"},
       "sqlite:///larkspindle_mobile.db",
       "INFO",
       10485760,
       true,
       false,
       {".swift", ".kt", ".java", ".dart", ".js", ".jsx", ".ts", ".tsx", ".xml", ".plist", ".gradle", ".m", ".mm",
        ".h"},
       {"build/*", ".gradle/*", "ios/build/*", "android/build/*", "android/app/build/*", "Pods/*", "node_modules/*",
        "*.xcworkspace", "*.xcodeproj", "*.apk", "*.ipa", "DerivedData/*"},
       {"iOS native apps", "Android native apps", "React Native apps", "Flutter applications"}},
      {"embedded_systems",
       "Optimized for embedded systems and IoT development with C/C++ focus",
       "Embedded Systems",
       {"c", "cpp", "arduino", "esp32", "raspberry-pi", "iot"},
       "sqlite:///larkspindle_embedded.db",
       "WARNING",
       2097152,
       false,
       false,
       {".c", ".cpp", ".h", ".hpp", ".cxx", ".ino", ".pde", ".S", ".asm", ".ld", ".mk", "Makefile", ".py"},
       {"*.o", "*.obj", "*.elf", "*.bin", "*.hex", "*.map", "*.lst", "build/*", ".vs/*", ".settings/*", "Core/*",
        "lib/*", "libraries/*", "dist/*", "package/*"},
       {"Arduino projects", "ESP32/ESP8266 development", "STM32 applications", "Raspberry Pi IoT projects"}},
      {"enterprise_java",
       "Optimized for large-scale enterprise Java applications",
       "Enterprise",
       {"java", "spring", "maven", "gradle", "enterprise", "microservices"},
       "sqlite:///larkspindle_enterprise.db",
       "INFO",
       20971520,
       true,
       false,
       {".java", ".kt", ".scala", ".xml", ".properties", ".yml", ".yaml", ".jsp", ".jspx", ".html", ".css", ".js",
        ".ts", ".sql"},
       {"target/*", "build/*", ".gradle/*", "node_modules/*", ".mvn/*", "*.class", "*.jar", "*.war", "*.ear",
        "WEB-INF/lib/*", "META-INF/*", ".idea/*", ".vscode/*", "*.log"},
       {"Spring Boot applications", "Enterprise microservices", "Maven/Gradle projects", "Java EE applications"}},
      {"python_services",
       "Optimized for Python microservices and API development",
       "Backend Services",
       {"python", "fastapi", "django", "flask", "microservices", "api"},
       "sqlite:///larkspindle_python.db",
       "INFO",
       8388608,
       true,
       false,
       {".py", ".pyx", ".pyi", ".html", ".htm", ".xml", ".json", ".yaml", ".yml", ".toml", ".ini", ".jinja2", ".mako",
        ".sql"},
       {"__pycache__/*", "*.pyc", "*.pyo", ".pytest_cache/*", ".tox/*", "venv/*", ".venv/*", "env/*", "*.egg-info/*",
        "build/*", "dist/*", ".coverage", "htmlcov/*", "*.log"},
       {"FastAPI services", "Django applications", "Flask APIs", "Python microservices"}},
      {"game_development",
       "Optimized for game development projects with Unity, Unreal, and custom engines",
       "Game Development",
       {"unity", "unreal", "csharp", "cpp", "godot", "gaming"},
       "sqlite:///larkspindle_games.db",
       "INFO",
       15728640,
       true,
       false,
       {".cs", ".cpp", ".c", ".h", ".hpp", ".gd", ".ts", ".js", ".hlsl", ".glsl", ".cg", ".ushader", ".json", ".xml",
        ".yaml", ".yml"},
       {"Library/*", "Temp/*", "obj/*", "*.meta", "*.asset", "*.prefab", "Build/*", "Builds/*", "DerivedDataCache/*",
        "*.exe", "*.dll", "*.so", "Packages/*"},
       {"Unity games", "Unreal Engine projects", "Godot games", "Custom game engines"}},
      {"devops_infrastructure",
       "Optimized for DevOps scripts, infrastructure as code, and automation",
       "DevOps",
       {"terraform", "ansible", "docker", "kubernetes", "ci-cd", "automation"},
       "sqlite:///larkspindle_devops.db",
       "INFO",
       3145728,
       true,
       false,
       {".yml", ".yaml", ".json", ".toml", ".sh", ".bash", ".zsh", ".fish", ".py", ".rb", ".go", ".rs", ".hcl", ".tf",
        ".tfvars", ".j2", ".jinja2"},
       {".terraform/*", "*.tfstate", "*.tfstate.backup", "node_modules/*", ".venv/*", "venv/*", "*.log", "*.pid",
        "secrets/*", ".vault/*", "*.key", "*.pem", "*.crt"},
       {"Terraform configurations", "Docker/Kubernetes setups", "CI/CD pipelines", "Infrastructure automation"}},
  };
  return table;
}

using Json = nlohmann::ordered_json;

// An unset path is written as null rather than left out, so the key is present either way. Both
// branches are Json because the conditional operator needs a common type.
Json path_json(const std::optional<std::filesystem::path>& path) { return path ? Json(path->string()) : Json(nullptr); }

Json language_json(const LanguageConfig& c) {
  return Json{{"function_nodes", c.function_nodes},
              {"class_nodes", c.class_nodes},
              {"enum_nodes", c.enum_nodes},
              {"interface_nodes", c.interface_nodes},
              {"generic_nodes", c.generic_nodes},
              {"async_nodes", c.async_nodes},
              {"pattern_nodes", c.pattern_nodes},
              {"annotation_nodes", c.annotation_nodes},
              {"documentation_nodes", c.documentation_nodes},
              {"import_nodes", c.import_nodes},
              {"inheritance_nodes", c.inheritance_nodes},
              {"implementation_nodes", c.implementation_nodes},
              {"call_nodes", c.call_nodes},
              {"type_reference_nodes", c.type_reference_nodes},
              {"error_recovery", c.error_recovery},
              {"max_recursion_depth", c.max_recursion_depth}};
}

// Same sections, keys and order as the YAML file.
Json config_json(const AppConfig& c) {
  // Starts as an explicit object so that a configuration without overrides gives {}; a
  // default-constructed Json would be written as null. Entries follow the hash map's iteration, so
  // equal settings may list their languages in a different order.
  Json overrides = Json::object();
  for (const auto& [language, entry] : c.parser.language_overrides) overrides[language] = language_json(entry);
  // A brace list becomes a JSON object only when every element is a pair starting with a string.
  // The doubled braces keep a single-key section such as `processing` an object: with one level
  // fewer it would turn into the array ["max_file_size", 52428800] for the default size.
  return Json{
      {"database", {{"url", c.database.url}, {"pool_size", c.database.pool_size}}},
      {"processing", {{"max_file_size", c.processing.max_file_size}}},
      {"analysis",
       {{"enable_embeddings", c.analysis.enable_embeddings},
        {"embedding_model", c.analysis.embedding_model},
        {"detect_dead_code", c.analysis.detect_dead_code},
        {"analyze_complexity", c.analysis.analyze_complexity},
        {"detect_code_smells", c.analysis.detect_code_smells},
        {"analyze_cross_file", c.analysis.analyze_cross_file}}},
      {"parser", {{"error_recovery", c.parser.error_recovery}, {"language_overrides", std::move(overrides)}}},
      {"logging",
       {{"level", c.logging.level},
        {"log_file", path_json(c.logging.log_file)},
        {"console", c.logging.console},
        {"file", c.logging.file},
        {"secure_mode", c.logging.secure_mode},
        {"sanitize_paths", c.logging.sanitize_paths}}},
      {"output",
       {{"format", c.output.format},
        {"verbose", c.output.verbose},
        {"output_dir", path_json(c.output.output_dir)},
        {"colored", c.output.colored}}},
  };
}

void append(std::vector<std::string>& to, const std::vector<std::string>& texts) {
  to.insert(to.end(), texts.begin(), texts.end());
}

}  // namespace

TemplateConfig::TemplateConfig(std::string name_, std::string description_, std::string category_)
    : name(std::move(name_)), description(std::move(description_)), category(std::move(category_)) {}

// Adds to the tags already held instead of replacing them, and keeps repeats: {"a"} and then {"a",
// "b"} adds a, a, b. Returning *this lets the with_ calls be chained, as the registry constructor
// does.
TemplateConfig& TemplateConfig::with_tags(const std::vector<std::string>& texts) {
  append(tags, texts);
  return *this;
}
TemplateConfig& TemplateConfig::with_extensions(const std::vector<std::string>& texts) {
  append(extensions, texts);
  return *this;
}
TemplateConfig& TemplateConfig::with_excludes(const std::vector<std::string>& texts) {
  append(exclude_patterns, texts);
  return *this;
}
TemplateConfig& TemplateConfig::with_use_cases(const std::vector<std::string>& texts) {
  append(use_cases, texts);
  return *this;
}

// Puts the descriptive fields and lists around the nested configuration, keys in the order given
// here. Text outside ASCII is kept instead of being escaped, since the third dump argument is
// false.
std::string TemplateConfig::to_json() const {
  const Json json{{"name", name},
                  {"description", description},
                  {"category", category},
                  {"tags", tags},
                  {"config", config_json(config)},
                  {"extensions", extensions},
                  {"exclude_patterns", exclude_patterns},
                  {"use_cases", use_cases}};
  // Bytes that are not UTF-8 (possible only in paths) become U+FFFD instead of failing.
  return json.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Turns a template name into a bare file name that the caller joins to a directory:
// "web_development" gives "web_development.template.json", while "a/b", an empty name, "." and
// ".." give a validation error.
Result<std::filesystem::path> template_export_file_name(const std::string& name) {
  // The explicit length of 2 is needed to search for the NUL byte; built from the literal alone,
  // the view would end before it and hold only the slash.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
    return std::unexpected(Error::validation("Template name cannot be used as a file name", "name", name));
  return std::filesystem::path(name + ".template.json");
}

// Writes to exactly the path given and does not call template_export_file_name(), so a caller that
// builds the path from a template's name has to check that name first.
Result<void> export_template(const TemplateConfig& tmpl, const std::filesystem::path& path) {
  return utils::replace_file_contents(path, tmpl.to_json());
}

ConfigurationTemplates::ConfigurationTemplates() {
  for (const BuiltIn& b : built_ins()) {
    TemplateConfig t(b.name, b.description, b.category);
    t.with_tags(b.tags);
    // These five settings are the only ones a row changes. For embedded_systems they include level
    // WARNING, a limit of 2097152 bytes (2 MiB) and embeddings switched off.
    t.config.database.url = b.url;
    t.config.logging.level = b.level;
    t.config.processing.max_file_size = b.max_file_size;
    t.config.analysis.enable_embeddings = b.enable_embeddings;
    t.config.output.verbose = b.verbose;
    t.with_extensions(b.extensions).with_excludes(b.exclude_patterns).with_use_cases(b.use_cases);
    // Copied before the move, so the map key does not depend on a string inside the object being
    // moved from.
    std::string key = t.name;
    templates_.insert_or_assign(std::move(key), std::move(t));
  }
}

// Stores the template under its own name, overwriting one already held there, built-in or not; the
// log line reads the same in both cases. Logging comes first because the name may be gone after
// the move.
void ConfigurationTemplates::add_template(TemplateConfig tmpl) {
  logger()->info("Added custom template: {}", tmpl.name);
  std::string key = tmpl.name;
  templates_.insert_or_assign(std::move(key), std::move(tmpl));
}

// Gives null for a name that is not held. The pointer leads into the map, so it must not be used
// once that template is removed or the registry is destroyed.
const TemplateConfig* ConfigurationTemplates::get_template(const std::string& name) const {
  const auto found = templates_.find(name);
  return found == templates_.end() ? nullptr : &found->second;
}

// Returns a copy, so changes to it do not reach the registry. The extensions, exclude patterns and
// use cases are not part of the result; a caller who needs them has to use get_template().
ConfigResult<AppConfig> ConfigurationTemplates::apply_template(const std::string& name) const {
  const TemplateConfig* found = get_template(name);
  if (!found) return std::unexpected(ConfigError::invalid(fmt::format("Template '{}' not found", name)));
  return found->config;
}

// Hands out pointers to the map's own keys, in its iteration order. A pointer goes stale when its
// template is removed, whereas replacing the template under the same name keeps the key.
std::vector<const std::string*> ConfigurationTemplates::list_templates() const {
  std::vector<const std::string*> names;
  names.reserve(templates_.size());
  for (const auto& entry : templates_) names.push_back(&entry.first);
  return names;
}

bool ConfigurationTemplates::remove_template(const std::string& name) {
  // erase() returns how many entries went, so an unknown name gives false without logging.
  // Removing a built-in leaves the table untouched, and a newly constructed registry has it again.
  if (templates_.erase(name) == 0) return false;
  logger()->info("Removed template: {}", name);
  return true;
}

}  // namespace larkspindle::config
