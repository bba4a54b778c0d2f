// How an address is shown wherever it leaves the program: log lines at every level, messages and
// errors. The address itself is used as given; only what is shown of it is cut.
#pragma once

#include <string>
#include <string_view>

namespace larkspindle::utils {

// The address without user-info, query and fragment, any of which may carry credentials:
// "https://user:token@host:8/a?token=x#f" is shown "https://host:8/a".
std::string address_for_display(std::string_view url);

}  // namespace larkspindle::utils
