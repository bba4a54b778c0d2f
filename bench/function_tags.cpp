// The function entities the parser front finds in the files given, one
// "name<TAB>start line<TAB>end line<TAB>path" line each, for bench/function_recall.py to hold
// against `ctags -x`.
//
//   function_tags FILE...
#include <fmt/core.h>

#include <filesystem>

#include "core/parser/tree_sitter_parser.hpp"

int main(int argc, char** argv) {
  namespace parser = larkspindle::parser;
  const auto front = parser::TreeSitterParser::create();
  if (!front) return 1;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path = argv[i];
    const auto parsed = front->parse_file(path);
    if (!parsed) {
      fmt::print(stderr, "{}: {}\n", path.string(), parsed.error().message());
      continue;
    }
    for (const auto& entity : parsed->entities)
      if (entity.type_name() == "function")
        fmt::print("{}\t{}\t{}\t{}\n", entity.name(), entity.location().start_line, entity.location().end_line,
                   path.string());
  }
  return 0;
}
