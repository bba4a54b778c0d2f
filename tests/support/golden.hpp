// Golden files: what the program gives, compared with a file under tests/fixtures. With
// LARKSPINDLE_UPDATE_GOLDEN set (`make goldens` runs the suite so), the file is written instead,
// and the reviewed diff of the file is the check of an intended change.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_support.hpp"

namespace larkspindle::testing {

inline bool updating_goldens() { return std::getenv("LARKSPINDLE_UPDATE_GOLDEN") != nullptr; }

inline void expect_golden(const std::filesystem::path& file, const std::string& text) {
  if (updating_goldens()) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(file)) << file;
  EXPECT_EQ(text, read_file(file)) << file;
}

}  // namespace larkspindle::testing
