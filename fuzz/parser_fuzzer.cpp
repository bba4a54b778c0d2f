// The parser front on arbitrary text under every language it knows. The input's first line is the
// file's name, the rest its text. As the indexing run does: the language detected from the name
// (and text), the parse on its large-stack thread (extraction, relationships, cleaning and
// validation), then the stored form of every entity and the import walk over the kept tree.
#include <filesystem>
#include <string>
#include <vector>

#include "core/parser/languages.hpp"
#include "core/parser/parse_thread.hpp"
#include "core/parser/relations/symbol_table.hpp"
#include "core/parser/tree_sitter_parser.hpp"
#include "core/utils/utf8.hpp"
#include "fuzz_support.hpp"

using namespace larkspindle;

namespace {

const parser::TreeSitterParser& the_parser() {
  static const parser::TreeSitterParser parser = *parser::TreeSitterParser::create();
  return parser;
}

void index_one(const parser::ParsedFile& parsed) {
  for (const auto& entity : parsed.entities) {
    (void)parser::SymbolEntry::from_entity(entity);
    if (auto fields = entity.to_db_fields(); !fields)
      fuzz::fail("an extracted entity cannot be stored: " + fields.error().message());
  }
  if (parsed.tree) {
    std::vector<parser::ImportInfo> imports;
    parser::traverse_for_imports(ts_tree_root_node(parsed.tree.get()), parsed.source, parsed.file_info.language,
                                 imports);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  (void)the_parser();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  const auto end_of_name = input.find('\n');
  if (end_of_name == std::string_view::npos) return -1;
  const std::filesystem::path path = utils::to_valid_utf8(input.substr(0, end_of_name));
  // The reader refuses files that are not UTF-8; their repaired form is a file it would accept.
  const std::string text = utils::to_valid_utf8(input.substr(end_of_name + 1));
  const auto language = parser::detect_language(path, text);
  if (!language) return -1;
  const auto outcome = parser::run_on_large_stack("ts-parse", parser::kParseStackBytes, [&] {
    auto parsed = the_parser().parse_content(text, *language, path);
    if (parsed) index_one(*parsed);
  });
  if (!outcome) fuzz::fail("the parse thread failed: " + outcome.error().detail);
  return 0;
}
