/*
 * Runs the built program with --version and pins the exact line, so a new version number must be
 * entered here too.
 */
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace {

TEST(CliVersionTest, PrintsNameAndVersion) {
  const auto r = larkspindle::testing::run_process({larkspindle::testing::program_path().string(), "--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "larkspindle 1.3.1\n");
}

}  // namespace
