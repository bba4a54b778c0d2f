// The text the Objective-C grammar is given in place of a file's own, where the file uses macros
// that the grammar cannot read but a reader expands without thinking. Only whole bytes change,
// each into a space (or into the spelling the grammar knows), so every offset, line and column of
// the tree is the file's and its node texts are read from the file itself:
//   - a line holding only a region macro (NS_ASSUME_NONNULL_BEGIN, NS_ASSUME_NONNULL_END,
//     CF_EXTERN_C_BEGIN: an upper-case name ending in _BEGIN or _END) is blanked;
//   - a project's prefix to an availability or attribute macro the grammar knows
//     (AF_API_AVAILABLE(ios(10)) after a declarator or selector) is blanked, leaving the macro
//     the grammar reads (API_AVAILABLE(ios(10)));
//   - `typedef NS_ENUM(NSInteger, Name) {...}` (and NS_OPTIONS, NS_CLOSED_ENUM, NS_ERROR_ENUM,
//     CF_ENUM, CF_OPTIONS) reads as `enum Name {...}`, which is what the macro declares.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace larkspindle::parser {

// The grammar's text for an Objective-C file's `text`; nothing when it is the text itself.
std::optional<std::string> objc_grammar_text(std::string_view text);

}  // namespace larkspindle::parser
