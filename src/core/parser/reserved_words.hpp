// The words a language reserves: they cannot name a variable, function or type, so code that
// uses one as a name does not parse. Contextual keywords (TypeScript's `type`, Python's `match`)
// are names outside their construct and are not listed.
#pragma once

#include <string_view>

namespace larkspindle::parser {

// Whether `word` is reserved in `language` (a registry name: "python", "typescript", "cpp", ...).
// Languages without a table here reserve nothing.
bool is_reserved_word(std::string_view word, std::string_view language);
// Whether `language` has a table here.
bool has_reserved_words(std::string_view language);

}  // namespace larkspindle::parser
