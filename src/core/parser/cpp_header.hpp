// Whether a header's text is C++ or Objective-C rather than C, for the ".h" files the three
// languages share.
#pragma once

#include <optional>
#include <string_view>

namespace larkspindle::parser {

// "objc" when the text, outside comments and literals, holds `@interface`, `@protocol`,
// `@implementation`, `@end`, `@class` or an `#import` line, wherever it stands; else "cpp" when,
// outside comments, literals, preprocessor lines and any conditional group that tests __cplusplus
// (a C header's C++ wrappers), it holds a `class` name, a `namespace`, a `template <`, a
// `public:`/`protected:`/`private:` section or a `::` outside an attribute; else "c" when such a
// group declares `extern "C"`, as a C header does for its C++ users; else nothing, the text
// deciding neither way. One pass over the bytes, stopping at the first C++ token of a text that
// has no `@` keyword nor `import` anywhere.
std::optional<std::string_view> header_language_of_text(std::string_view text);

}  // namespace larkspindle::parser
