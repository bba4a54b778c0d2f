// The entities the parser front finds in the files given, one
// "name<TAB>start line<TAB>end line<TAB>path" line each, for bench/function_recall.py to hold
// against `ctags -x`, a line feed in a name written as \n. Functions unless --kinds names other
// entity kinds (comma-separated).
//
//   function_tags [--kinds=class,struct,union] FILE...
#include <fmt/core.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "core/parser/tree_sitter_parser.hpp"

int main(int argc, char** argv) {
  namespace parser = larkspindle::parser;
  const auto front = parser::TreeSitterParser::create();
  if (!front) return 1;
  std::set<std::string, std::less<>> kinds = {"function"};
  int first = 1;
  if (constexpr std::string_view option = "--kinds="; argc > 1 && std::string_view(argv[1]).starts_with(option)) {
    kinds.clear();
    std::string_view list = std::string_view(argv[1]).substr(option.size());
    for (std::size_t comma; !list.empty(); list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1)) {
      comma = list.find(',');
      kinds.emplace(list.substr(0, comma));
    }
    first = 2;
  }
  for (int i = first; i < argc; ++i) {
    const std::filesystem::path path = argv[i];
    const std::filesystem::path file = std::filesystem::absolute(path);
    const auto parsed = front->parse_file(larkspindle::processing::ScannedRoot(file.parent_path()), file, "c");
    if (!parsed) {
      fmt::print(stderr, "{}: {}\n", path.string(), parsed.error().message());
      continue;
    }
    for (const auto& entity : parsed->entities)
      if (kinds.contains(entity.type_name())) {
        std::string name(entity.name());
        for (std::size_t at = 0; (at = name.find('\n', at)) != std::string::npos; at += 2) name.replace(at, 1, "\\n");
        fmt::print("{}\t{}\t{}\t{}\n", name, entity.location().start_line, entity.location().end_line, path.string());
      }
  }
  return 0;
}
