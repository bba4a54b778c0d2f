// The boxed banner that the command line prints on standard error before most commands.
#pragma once

#include <string>

namespace larkspindle::cli {

// Seven lines: empty, the box (61 columns wide) with name, version and tag line, empty.
std::string banner_text();

}  // namespace larkspindle::cli
