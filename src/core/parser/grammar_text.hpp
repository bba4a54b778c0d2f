// The text a grammar is given in place of a file's own, where the file holds shapes that the
// grammar cannot read but a reader of the language reads without thinking. Only whole bytes
// change: blanked (blanked_text.hpp), moved line feeds, or the spelling the grammar knows, so
// every offset of the tree is the file's and its node texts are read from the file itself; lines
// and columns stay the file's too, except for the few bytes a moved line feed shifts.
//
// Objective-C ("objc", "objective_c"):
//   - a line holding only a region macro (NS_ASSUME_NONNULL_BEGIN, NS_ASSUME_NONNULL_END,
//     CF_EXTERN_C_BEGIN: an upper-case name ending in _BEGIN or _END) is blanked;
//   - a project's prefix to an availability or attribute macro the grammar knows
//     (AF_API_AVAILABLE(ios(10)) after a declarator or selector) is blanked, leaving the macro
//     the grammar reads (API_AVAILABLE(ios(10)));
//   - `typedef NS_ENUM(NSInteger, Name) {...}` (and NS_OPTIONS, NS_CLOSED_ENUM, NS_ERROR_ENUM,
//     CF_ENUM, CF_OPTIONS) reads as `enum Name {...}`, which is what the macro declares;
//   - a macro alone on the line before `@interface`, `@protocol` or `@implementation`
//     (NS_SWIFT_UI_ACTOR), and macros after a method's selectors, before its `;` or body
//     (API_DEPRECATED_WITH_REPLACEMENT(...)), are blanked.
// Swift and C#: lines of conditional compilation (#if, #elseif or #elif, #else, #endif) are
//   blanked, so that every branch is read and none breaks the type around it.
// Kotlin: a primary constructor on the line after its class header (`class Options` then
//   `private constructor(`) has the header's line feed moved to just before `constructor` (just
//   after its parenthesis when nothing stands before it); the modifiers between move one line up.
//   Annotations the grammar reads as an expression's (two or more before a top-level declaration,
//   one before `actual`, `data`, `const` and the like there, any before an accessor) are blanked;
//   a keyword that names a variable (`var final`, `by.writeUtf8(...)`) has its first letter
//   turned into `_`.
// JavaScript and TSX (the scripts of Svelte and Vue files too): a JSX attribute named `class` or
//   `for` has its first letter turned into `_`.
// C, C++ and CUDA: the macros and conditional groups c_family_text.hpp names are blanked.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace larkspindle::parser {

// The grammar's text for a file of `language` whose text is `text`; nothing when it is the text
// itself.
std::optional<std::string> grammar_text(std::string_view language, std::string_view text);

}  // namespace larkspindle::parser
