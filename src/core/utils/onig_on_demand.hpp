// Oniguruma, opened at its first use (onig_on_demand.cpp): only a tokenizer whose pre-tokenizer is
// a regular expression compiles one, which every other command never does.
#pragma once

#include <oniguruma.h>

namespace larkspindle::utils {

// The library's UTF-8 encoding and its own pattern syntax (ONIG_ENCODING_UTF8 and
// ONIG_SYNTAX_ONIGURUMA, objects the library defines); null without the library.
OnigEncoding onig_utf8_encoding();
OnigSyntaxType* onig_syntax();

}  // namespace larkspindle::utils
