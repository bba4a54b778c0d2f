#include "lsp/client/async.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace larkspindle::lsp::async {
namespace {

using namespace std::chrono_literals;

TEST(AsyncToolkit, ChannelRefusesWhenFullOrClosedAndEndsWithItsSenders) {
  Runtime runtime;
  runtime.block_on([]() -> Task<void> {
    auto [tx, rx] = make_channel<int>(2);
    EXPECT_EQ(tx.try_send(1), TrySend::sent);
    EXPECT_EQ(tx.try_send(2), TrySend::sent);
    EXPECT_EQ(tx.try_send(3), TrySend::full);
    EXPECT_EQ(*co_await rx.receive(), 1);
    {
      auto moved = std::move(tx);  // the only sender goes away here
      EXPECT_EQ(moved.try_send(4), TrySend::sent);
    }
    EXPECT_EQ(*co_await rx.receive(), 2);
    EXPECT_EQ(*co_await rx.receive(), 4);
    EXPECT_FALSE((co_await rx.receive()).has_value());

    auto [tx2, rx2] = make_channel<int>(1);
    { auto gone = std::move(rx2); }
    EXPECT_EQ(tx2.try_send(1), TrySend::closed);
    EXPECT_FALSE(co_await tx2.send(1));
  }());
}

TEST(AsyncToolkit, SendWaitsForRoom) {
  Runtime runtime;
  runtime.block_on([]() -> Task<void> {
    auto [tx, rx] = make_channel<int>(1);
    co_await tx.send(1);
    asio::co_spawn(
        co_await asio::this_coro::executor, [tx = tx]() mutable -> Task<void> { co_await tx.send(2); }, asio::detached);
    co_await sleep_for(20ms);
    EXPECT_EQ(*co_await rx.receive(), 1);
    EXPECT_EQ(*co_await rx.receive(), 2);
  }());
}

TEST(AsyncToolkit, OneShotValueClosedAndTimeout) {
  Runtime runtime;
  runtime.block_on([]() -> Task<void> {
    auto [tx, rx] = make_oneshot<int>();
    tx.send(5);
    auto got = co_await rx.receive(Clock::now());
    EXPECT_EQ(got.value, 5);  // a value already there wins over an expired deadline

    auto [tx2, rx2] = make_oneshot<int>();
    { auto dropped = std::move(tx2); }
    auto closed = co_await rx2.receive();
    EXPECT_FALSE(closed.value.has_value());
    EXPECT_FALSE(closed.timed_out);

    auto [tx3, rx3] = make_oneshot<int>();
    const auto start = Clock::now();
    auto timed = co_await rx3.receive(Clock::now() + 50ms);
    EXPECT_TRUE(timed.timed_out);
    EXPECT_GE(Clock::now() - start, 50ms);
  }());
}

TEST(AsyncToolkit, MutexKeepsCriticalSectionsApartAcrossSuspension) {
  Runtime runtime;
  runtime.block_on([]() -> Task<void> {
    AsyncMutex mutex;
    int inside = 0;
    int most = 0;
    auto [done_tx, done_rx] = make_channel<int>(8);
    auto executor = co_await asio::this_coro::executor;
    for (int i = 0; i < 4; ++i) {
      asio::co_spawn(
          executor,
          [&, tx = done_tx]() mutable -> Task<void> {
            auto guard = co_await mutex.lock();
            most = std::max(most, ++inside);
            co_await sleep_for(5ms);
            --inside;
            tx.try_send(1);
          },
          asio::detached);
    }
    for (int i = 0; i < 4; ++i) co_await done_rx.receive();
    EXPECT_EQ(most, 1);
  }());
}

TEST(AsyncToolkit, RwLockSharesReadersAndExcludesWriter) {
  Runtime runtime;
  runtime.block_on([]() -> Task<void> {
    AsyncRwLock lock;
    auto r1 = co_await lock.read();
    auto r2 = co_await lock.read();  // a second reader does not wait
    bool wrote = false;
    asio::co_spawn(
        co_await asio::this_coro::executor,
        [&]() -> Task<void> {
          auto w = co_await lock.write();
          wrote = true;
        },
        asio::detached);
    co_await sleep_for(10ms);
    EXPECT_FALSE(wrote);
    {
      auto release1 = std::move(r1);
      auto release2 = std::move(r2);
    }
    co_await sleep_for(10ms);
    EXPECT_TRUE(wrote);
  }());
}

TEST(AsyncToolkit, RaceTakesTheFirstToFinish) {
  Runtime runtime;
  auto result = runtime.block_on([]() -> Task<std::variant<int, std::string>> {
    auto slow = []() -> Task<int> {
      co_await sleep_for(200ms);
      co_return 1;
    };
    auto fast = []() -> Task<std::string> {
      co_await sleep_for(5ms);
      co_return "fast";
    };
    co_return co_await race(slow(), fast());
  }());
  ASSERT_EQ(result.index(), 1U);
  EXPECT_EQ(std::get<1>(result), "fast");
}

TEST(AsyncToolkit, SpawnBlockingLabelsAFailure) {
  Runtime runtime;
  auto ok = runtime.block_on(spawn_blocking("sum", [] { return 2 + 2; }));
  EXPECT_EQ(ok, 4);
  auto failed = runtime.block_on(spawn_blocking("parse", []() -> int { throw std::runtime_error("bad input"); }));
  EXPECT_EQ(failed.error(), "Task failed: parse: bad input");
}

}  // namespace
}  // namespace larkspindle::lsp::async
