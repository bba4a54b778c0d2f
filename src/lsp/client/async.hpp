// A small toolkit for coroutine code on Boost.Asio 1.74, which has no channels, async locks or
// awaitable operators of its own: a bounded channel, a one-shot reply slot, an async mutex and
// read-write lock, a race of two awaitables, sleeping, and a labelled job on the blocking pool.
//
// Threading rule: every object here belongs to one single-threaded executor (a Runtime's). It is
// created, used and destroyed only on that thread; nothing in it locks. Code on another thread
// reaches it through Runtime::block_on or by posting to the executor. spawn_blocking is the one
// bridge to other threads: its job runs on the pool and its result is posted back.
#pragma once

// clang-format off
// Asio 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>
// clang-format on
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <list>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace larkspindle::lsp::async {

namespace asio = boost::asio;
template <class T>
using Task = asio::awaitable<T>;
using Clock = std::chrono::steady_clock;
using Executor = asio::io_context::executor_type;

// An io_context run by one thread of its own, the home of every LSP connection.
class Runtime {
 public:
  Runtime();
  ~Runtime();  // stops the loop and joins its thread; unfinished tasks are destroyed
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor() { return context_.get_executor(); }
  bool in_this_thread() { return context_.get_executor().running_in_this_thread(); }

  // Runs `task` on the loop and waits for it from another thread; an exception is rethrown here.
  template <class T>
  T block_on(Task<T> task) {
    if constexpr (std::is_void_v<T>) {
      asio::co_spawn(context_, std::move(task), asio::use_future).get();
    } else {
      // A future needs a default-constructible value; results such as std::expected are not.
      auto wrapped = [](Task<T> inner) -> Task<std::optional<T>> { co_return co_await std::move(inner); };
      return std::move(*asio::co_spawn(context_, wrapped(std::move(task)), asio::use_future).get());
    }
  }

 private:
  asio::io_context context_;
  asio::executor_work_guard<Executor> work_;
  std::thread thread_;
};

// Suspended coroutines waiting for a signal, each until notified or until its deadline.
class WaitQueue {
 public:
  WaitQueue() = default;
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;

  // True when notified, false when the deadline passed first.
  Task<bool> wait(Clock::time_point deadline = Clock::time_point::max());
  void notify_one();
  void notify_all();

 private:
  struct Waiter {
    asio::steady_timer* timer;
    bool notified = false;
  };
  std::list<Waiter*> waiters_;
};

Task<void> sleep_for(Clock::duration duration);

// ---- bounded channel -------------------------------------------------------------------------

enum class TrySend { sent, full, closed };

namespace detail {
template <class T>
struct ChannelState {
  std::deque<T> items;
  std::size_t capacity = 1;
  std::size_t senders = 1;
  bool receiver_alive = true;
  WaitQueue room;                       // senders waiting for space
  std::shared_ptr<WaitQueue> readable;  // the receiver (possibly shared with another channel)
};
}  // namespace detail

// The sending end; copies share the channel. The channel closes for the receiver when the last
// sender is gone and its items are taken.
template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) ++state_->senders;
  }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() {
    if (state_ && --state_->senders == 0) state_->readable->notify_all();
  }

  // Waits for room; false (the item is dropped) when the receiver is gone.
  Task<bool> send(T item) {
    auto state = state_;
    while (state->receiver_alive) {
      if (state->items.size() < state->capacity) {
        state->items.push_back(std::move(item));
        state->readable->notify_all();
        co_return true;
      }
      co_await state->room.wait();
    }
    co_return false;
  }

  // Never waits: a full or closed channel refuses the item.
  TrySend try_send(T item) {
    if (!state_->receiver_alive) return TrySend::closed;
    if (state_->items.size() >= state_->capacity) return TrySend::full;
    state_->items.push_back(std::move(item));
    state_->readable->notify_all();
    return TrySend::sent;
  }

  bool closed() const { return !state_->receiver_alive; }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// The one receiving end. Dropping it closes the channel for every sender.
template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver() {
    if (!state_) return;
    state_->receiver_alive = false;
    state_->items.clear();
    state_->room.notify_all();
  }

  std::optional<T> try_receive() {
    if (state_->items.empty()) return std::nullopt;
    T item = std::move(state_->items.front());
    state_->items.pop_front();
    state_->room.notify_one();
    return item;
  }
  // No item now and none can come: every sender is gone.
  bool finished() const { return state_->items.empty() && state_->senders == 0; }

  // The next item, or nothing once the channel is finished.
  Task<std::optional<T>> receive() {
    for (;;) {
      if (auto item = try_receive()) co_return item;
      if (finished()) co_return std::nullopt;
      co_await state_->readable->wait();
    }
  }

  // The queue this receiver wakes on; shared when the channel was made with one.
  WaitQueue& readable() { return *state_->readable; }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A channel of `capacity` items. Channels made with the same `readable` queue wake one loop that
// serves them all (a select).
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity, std::shared_ptr<WaitQueue> readable = nullptr) {
  auto state = std::make_shared<detail::ChannelState<T>>();
  state->capacity = capacity;
  state->readable = readable ? std::move(readable) : std::make_shared<WaitQueue>();
  return {Sender<T>(state), Receiver<T>(state)};
}

// ---- one-shot --------------------------------------------------------------------------------

namespace detail {
template <class T>
struct OneShotState {
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  WaitQueue wake;
};
}  // namespace detail

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    release();
    state_ = std::move(other.state_);
    return *this;
  }
  ~OneShotSender() { release(); }

  // Delivers the value and spends the sender; a receiver that is gone swallows it.
  void send(T value) {
    if (!state_) return;
    if (!state_->receiver_gone) state_->value.emplace(std::move(value));
    release();
  }

 private:
  void release() {
    if (!state_) return;
    state_->sender_gone = true;
    state_->wake.notify_all();
    state_.reset();
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

// What a one-shot wait ends with: the value, or none (closed without a value, or timed out).
template <class T>
struct Received {
  std::optional<T> value;
  bool timed_out = false;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;
  ~OneShotReceiver() {
    if (state_) state_->receiver_gone = true;
  }

  // Waits until the value comes, the sender is gone, or the deadline passes. The slot is looked at
  // before the clock, so a value that is there when time runs out is taken.
  Task<Received<T>> receive(Clock::time_point deadline = Clock::time_point::max()) {
    auto state = state_;
    for (;;) {
      if (state->value) co_return Received<T>{std::move(state->value), false};
      if (state->sender_gone) co_return Received<T>{};
      if (!co_await state->wake.wait(deadline)) {
        if (state->value) co_return Received<T>{std::move(state->value), false};
        co_return Received<T>{std::nullopt, !state->sender_gone};
      }
    }
  }

 private:
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

// ---- locks -----------------------------------------------------------------------------------

class AsyncMutex {
 public:
  class Guard {
   public:
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (mutex_) mutex_->unlock();
    }

   private:
    AsyncMutex* mutex_;
  };

  Task<Guard> lock();
  bool locked() const { return locked_; }

 private:
  void unlock();
  bool locked_ = false;
  WaitQueue waiters_;
};

// Many readers or one writer; a waiting writer holds back new readers.
class AsyncRwLock {
 public:
  class Guard {
   public:
    Guard(AsyncRwLock* lock, bool write) : lock_(lock), write_(write) {}
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)), write_(other.write_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_) lock_->unlock(write_);
    }

   private:
    AsyncRwLock* lock_;
    bool write_;
  };

  Task<Guard> read();
  Task<Guard> write();

 private:
  void unlock(bool write);
  std::size_t readers_ = 0;
  std::size_t writers_waiting_ = 0;
  bool writer_ = false;
  WaitQueue waiters_;
};

// ---- race ------------------------------------------------------------------------------------

// Runs both awaitables and returns the first result (index 0 for `a`, 1 for `b`). When both are
// ready together either may win: the start order is random. The loser is not cancelled (Asio 1.74
// has no cancellation); it runs on detached and its result is dropped, so pass only work that is
// harmless to abandon or that watches a flag of its own.
namespace detail {
template <class A, class B>
struct RaceState {
  std::optional<std::variant<A, B>> result;
  WaitQueue done;
};

// One contestant: runs `task` and enters its value as alternative I unless the other came first.
template <std::size_t I, class A, class B, class T>
Task<void> run_contestant(std::shared_ptr<RaceState<A, B>> state, Task<T> task) {
  auto value = co_await std::move(task);
  if (!state->result) {
    state->result.emplace(std::in_place_index<I>, std::move(value));
    state->done.notify_all();
  }
}
}  // namespace detail

template <class A, class B>
Task<std::variant<A, B>> race(Task<A> a, Task<B> b) {
  auto state = std::make_shared<detail::RaceState<A, B>>();
  auto executor = co_await asio::this_coro::executor;
  auto first = detail::run_contestant<0, A, B>(state, std::move(a));
  auto second = detail::run_contestant<1, A, B>(state, std::move(b));
  if (std::random_device{}() & 1U) {
    asio::co_spawn(executor, std::move(first), asio::detached);
    asio::co_spawn(executor, std::move(second), asio::detached);
  } else {
    asio::co_spawn(executor, std::move(second), asio::detached);
    asio::co_spawn(executor, std::move(first), asio::detached);
  }
  while (!state->result) co_await state->done.wait();
  co_return std::move(*state->result);
}

// ---- blocking jobs ---------------------------------------------------------------------------

// The process-wide pool for blocking work.
asio::thread_pool& blocking_pool();

// Runs `job` on the blocking pool and resumes the caller on its own executor with the result; a job
// that throws gives "Task failed: {label}: {what}".
template <class F, class R = std::invoke_result_t<F>>
Task<std::expected<R, std::string>> spawn_blocking(std::string_view label, F job) {
  static_assert(!std::is_void_v<R>, "spawn_blocking needs a job with a result");
  auto executor = co_await asio::this_coro::executor;
  auto [sender, receiver] = make_oneshot<std::expected<R, std::string>>();
  auto slot = std::make_shared<OneShotSender<std::expected<R, std::string>>>(std::move(sender));
  asio::post(blocking_pool(), [executor, slot, job = std::move(job), name = std::string(label)]() mutable {
    std::expected<R, std::string> result = std::unexpected(std::string());
    try {
      result = job();
    } catch (const std::exception& e) {
      result = std::unexpected("Task failed: " + name + ": " + e.what());
    } catch (...) {
      result = std::unexpected("Task failed: " + name + ": unknown exception");
    }
    asio::post(executor, [slot, result = std::move(result)]() mutable { slot->send(std::move(result)); });
  });
  auto received = co_await receiver.receive();
  co_return std::move(*received.value);
}

}  // namespace larkspindle::lsp::async
