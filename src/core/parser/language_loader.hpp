// The grammar lookup: the language registry's names and aliases mapped to the compiled grammars.
#pragma once

#include <tree_sitter/api.h>

#include <string_view>

#include "core/error.hpp"

namespace larkspindle::parser::language_loader {

// The grammar for `name`: lower-cased (full Unicode mapping), then looked up among the parsed
// languages' aliases ("ts" -> "typescript", "c#" -> "c_sharp", "objective-c" -> "objc", ...) and
// stored names ("vb_net"; not the grammar name "vb_dotnet"). Grammars are static data: the handle
// stays valid for the life of the process. Fails with Error::UnsupportedLanguage
// "Language '{name}' is not supported" (the name as passed in).
Result<const TSLanguage*> get_language(std::string_view name);

}  // namespace larkspindle::parser::language_loader
