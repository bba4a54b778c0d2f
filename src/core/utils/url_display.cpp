#include "core/utils/url_display.hpp"

#include <algorithm>

namespace larkspindle::utils {

std::string address_for_display(std::string_view url) {
  std::string shown(url.substr(0, url.find_first_of("?#")));
  const auto scheme_end = shown.find("://");
  const std::size_t authority_start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  const std::size_t authority_end = std::min(shown.find('/', authority_start), shown.size());
  const auto at = shown.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
  if (at != std::string::npos && at >= authority_start && at < authority_end) {
    shown.erase(authority_start, at + 1 - authority_start);
  }
  return shown;
}

}  // namespace larkspindle::utils
