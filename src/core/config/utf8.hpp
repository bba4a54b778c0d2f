// UTF-8 well-formedness, as the configuration file and its paths require.
#pragma once

#include <string_view>

namespace larkspindle::config {

// False for overlong forms, surrogates, code points above U+10FFFF and cut-off sequences.
bool is_valid_utf8(std::string_view text);

}  // namespace larkspindle::config
