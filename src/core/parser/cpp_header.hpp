// Whether a header's text is C++ rather than C, for the ".h" files both languages share.
#pragma once

#include <string_view>

namespace larkspindle::parser {

// True when the text, outside comments, literals, preprocessor lines and any conditional group
// that tests __cplusplus (a C header's C++ wrappers), holds a `class` name, a `namespace`, a
// `template <`, a `public:`/`protected:`/`private:` section or a `::` outside an attribute. One
// pass over the bytes, stopping at the first such token.
bool reads_as_cpp(std::string_view text);

}  // namespace larkspindle::parser
