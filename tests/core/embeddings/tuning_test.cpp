// The tuning figures: the derivation table with injected machine figures, and the environment
// variables with real values.
#include "core/embeddings/tuning.hpp"

#include <gtest/gtest.h>

#include "core/embeddings/model_server.hpp"

namespace larkspindle::embeddings {
namespace {

using testing::ScopedEnv;

// The ULL suffix carries the whole product into 64-bit unsigned arithmetic. The largest figure
// used here, 64 * kGib, is 2^36 and would not fit a 32-bit int.
constexpr std::uint64_t kGib = 1024ULL * 1024 * 1024;

// Values exported in the calling shell would displace the derived figures, so a test declares this
// first. Being declared first, it is also destroyed last, after the overrides the test sets later.
struct NoTuningEnv {
  ScopedEnv sessions{"LARKSPINDLE_EMBEDDING_SESSIONS", std::nullopt};
  ScopedEnv batch{"LARKSPINDLE_EMBEDDING_BATCH", std::nullopt};
  ScopedEnv threads{"LARKSPINDLE_EMBEDDING_THREADS", std::nullopt};
};

// Rows are filled by position and the three expectations share one type, so swapped numbers still
// compile.
struct Derived {
  std::uint64_t available_bytes;
  long processors;
  std::uint64_t sessions, batch, threads;
};

TEST(TuningTest, DerivesFromMemoryAndProcessors) {
  NoTuningEnv env;
  // Threads are processors divided by sessions, rounded down: 10 / 8 gives 1, 10 / 5 gives 2 and
  // 10 / 1 gives 10. A processor count of -1 yields the same figures as 1, and zero memory still
  // yields one session.
  for (const auto& c : std::vector<Derived>{
           {8 * kGib, 10, 8, 7, 1},
           {4 * kGib, 10, 5, 4, 2},
           {3 * kGib / 2, 10, 1, 4, 10},
           {64 * kGib, 1, 1, 32, 1},
           {64 * kGib, -1, 1, 32, 1},
           {0, 4, 1, 4, 4},
       }) {
    const MachineFigures machine{c.available_bytes, c.processors};
    SCOPED_TRACE(::testing::Message() << c.available_bytes << " bytes, " << c.processors << " processors");
    EXPECT_EQ(compute_session_count(machine), c.sessions);
    EXPECT_EQ(compute_batch_size(machine), c.batch);
    EXPECT_EQ(compute_thread_count(machine), c.threads);
  }
}

TEST(TuningTest, SessionsVariable) {
  NoTuningEnv env;
  const MachineFigures machine{8 * kGib, 10};  // derives 8
  // A result of 8 means the text did not take effect as written. Zero is raised to 1 and a leading
  // plus is accepted, but blanks are not trimmed.
  for (const auto& [value, sessions] :
       std::vector<std::pair<std::string, std::uint64_t>>{{"0", 1},
                                                          {"3", 3},
                                                          {"+3", 3},
                                                          {"12", 8},
                                                          {"-2", 8},
                                                          {" 3", 8},
                                                          {"3 ", 8},
                                                          {"three", 8},
                                                          {"", 8},
                                                          {"+", 8},
                                                          {"99999999999999999999", 8}}) {
    ScopedEnv set("LARKSPINDLE_EMBEDDING_SESSIONS", value);
    EXPECT_EQ(compute_session_count(machine), sessions) << "'" << value << "'";
  }
}

TEST(TuningTest, BatchAndThreadVariables) {
  NoTuningEnv env;
  const MachineFigures machine{8 * kGib, 10};  // derives batch 7, 1 thread
  // Zero falls back to the derived 7 here, whereas for sessions it gives 1. Large values stop at
  // 256.
  for (const auto& [value, batch] :
       std::vector<std::pair<std::string, std::uint64_t>>{{"0", 7}, {"1", 1}, {"1000", 256}, {"x", 7}}) {
    ScopedEnv set("LARKSPINDLE_EMBEDDING_BATCH", value);
    EXPECT_EQ(compute_batch_size(machine), batch) << value;
  }
  // An explicit 64 is honoured even though the machine has ten processors.
  for (const auto& [value, threads] :
       std::vector<std::pair<std::string, std::uint64_t>>{{"0", 1}, {"64", 64}, {"+2", 2}}) {
    ScopedEnv set("LARKSPINDLE_EMBEDDING_THREADS", value);
    EXPECT_EQ(compute_thread_count(machine), threads) << value;
  }
  // Eight sessions on four processors: 4 / 8 rounds down, raised to one thread.
  ScopedEnv sessions("LARKSPINDLE_EMBEDDING_SESSIONS", "8");
  // The "+2" from the loop above must be undone by now, or this would return 2.
  EXPECT_EQ(compute_thread_count({64 * kGib, 4}), 1U);
}

}  // namespace
}  // namespace larkspindle::embeddings
