#include "core/utils/process_identity.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <thread>

namespace larkspindle::utils {
namespace {

// The start time (second word) of a mark.
std::uint64_t start_ticks(const std::string& mark) {
  std::istringstream words(mark);
  std::string boot, ticks;
  words >> boot >> ticks;
  EXPECT_EQ(ticks.find_first_not_of("0123456789"), std::string::npos) << mark;
  return ticks.empty() ? 0 : std::stoull(ticks);
}

// A child that only waits to be killed, its command name holding blanks and a parenthesis.
pid_t waiting_child() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_NAME, "x) y z 1 2 3");
    for (;;) ::pause();
  }
  return child;
}

TEST(ProcessIdentityTest, ALiveProcessKeepsItsMarkAndAnEndedOneHasNone) {
  const auto own = process_start_mark(::getpid());
  ASSERT_TRUE(own);
  EXPECT_EQ(process_start_mark(::getpid()), own);
  EXPECT_TRUE(process_still_running(::getpid(), *own));
  // The same id under another start is another process: the id was reused.
  EXPECT_FALSE(process_still_running(::getpid(), *own + "0"));
  EXPECT_FALSE(process_start_mark(0));
  EXPECT_FALSE(process_start_mark(-1));

  const pid_t child = waiting_child();
  ASSERT_GT(child, 0);
  std::optional<std::string> mark;
  // Until the child has taken its name (the parse must get past it).
  for (int i = 0; i < 200 && !mark; ++i) {
    mark = process_start_mark(child);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(mark);
  EXPECT_NE(*mark, *own);
  EXPECT_EQ(mark->substr(0, mark->find(' ')), own->substr(0, own->find(' ')));  // one boot
  EXPECT_GE(start_ticks(*mark), start_ticks(*own));
  EXPECT_TRUE(process_still_running(child, *mark));

  ::kill(child, SIGKILL);
  // Dead but not yet reaped: a zombie runs nothing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (process_start_mark(child) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(process_still_running(child, *mark));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(process_start_mark(child));
  EXPECT_FALSE(process_still_running(child, *mark));
}

}  // namespace
}  // namespace larkspindle::utils
