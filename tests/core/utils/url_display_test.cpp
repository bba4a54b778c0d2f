// The form in which addresses are shown: no user-info, query or fragment.
#include "core/utils/url_display.hpp"

#include <gtest/gtest.h>

namespace larkspindle::utils {
namespace {

TEST(AddressForDisplayTest, DropsUserInfoQueryAndFragment) {
  const struct {
    std::string_view address;
    std::string_view shown;
  } cases[] = {
      {"https://user:token@host:8/a/b?token=x#f", "https://host:8/a/b"},
      {"https://host/a@b/c", "https://host/a@b/c"},  // an "@" in the path is no user-info
      {"http://127.0.0.1:5/m", "http://127.0.0.1:5/m"},
      {"http://user:SECRET@127.0.0.1:5", "http://127.0.0.1:5"},
      {"https://u:p@host?x=1", "https://host"},
      {"https://host#u:p@frag", "https://host"},
      {"user:p@host/x", "host/x"},  // no scheme
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(address_for_display(c.address), c.shown) << c.address;
}

}  // namespace
}  // namespace larkspindle::utils
