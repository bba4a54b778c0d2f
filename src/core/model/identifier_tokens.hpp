// The word form of identifiers that the full-text index stores beside each entity name, so that the
// words "get user by id" find getUserById.
#pragma once

#include <string>
#include <string_view>

namespace larkspindle::model {

// Cuts `identifier` at every character that is neither Unicode alphabetic nor numeric and before
// every upper-case character, lower-cases each piece (full Unicode mapping) and joins them with
// single blanks: "getUserId" -> "get user id", "HTTPServer" -> "h t t p server", "__init__" ->
// "init". Invalid UTF-8 counts as a separator. Empty when nothing alphanumeric is left.
std::string split_identifier_tokens(std::string_view identifier);

}  // namespace larkspindle::model
