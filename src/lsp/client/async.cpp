/*
 * Lets coroutines wait on one thread without blocking it, and builds the two locks on that. A
 * waiting coroutine sleeps on its own timer and is woken early by cancelling it, so a signal and a
 * deadline share one path. Being woken only means looking again: the lock loops recheck their
 * condition, because another coroutine may have taken the lock before the woken one resumes.
 */
#include "lsp/client/async.hpp"

namespace larkspindle::lsp::async {

Runtime::Runtime() : work_(asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {}

Runtime::~Runtime() {
  work_.reset();
  context_.stop();
  thread_.join();
}

Task<bool> WaitQueue::wait(Clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  // The list points into this coroutine's frame, so the entry must be gone before the frame is.
  Waiter waiter{&timer};
  auto it = waiters_.insert(waiters_.end(), &waiter);
  // Leaves the list however the coroutine ends, destroyed while suspended included.
  struct Unlink {
    std::list<Waiter*>& list;
    std::list<Waiter*>::iterator it;
    Waiter& waiter;
    ~Unlink() {
      // notify_one has already popped a notified waiter, so `it` is dead by then.
      if (!waiter.notified) list.erase(it);
    }
  } unlink{waiters_, it, waiter};
  boost::system::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  co_return waiter.notified;
}

void WaitQueue::notify_one() {
  if (waiters_.empty()) return;
  Waiter* waiter = waiters_.front();
  waiters_.pop_front();
  // Set before the cancel: wait() answers from this flag, not from the timer's error code.
  waiter->notified = true;
  waiter->timer->cancel();
}

void WaitQueue::notify_all() {
  while (!waiters_.empty()) notify_one();
}

Task<void> sleep_for(Clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  boost::system::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  while (locked_) co_await waiters_.wait();
  locked_ = true;
  co_return Guard(this);
}

void AsyncMutex::unlock() {
  locked_ = false;
  waiters_.notify_one();
}

Task<AsyncRwLock::Guard> AsyncRwLock::read() {
  while (writer_ || writers_waiting_ > 0) co_await waiters_.wait();
  ++readers_;
  co_return Guard(this, false);
}

Task<AsyncRwLock::Guard> AsyncRwLock::write() {
  ++writers_waiting_;
  while (writer_ || readers_ > 0) co_await waiters_.wait();
  --writers_waiting_;
  writer_ = true;
  co_return Guard(this, true);
}

void AsyncRwLock::unlock(bool write) {
  if (write) {
    writer_ = false;
  } else {
    --readers_;
  }
  waiters_.notify_all();
}

asio::thread_pool& blocking_pool() {
  static asio::thread_pool pool(std::max(2U, std::thread::hardware_concurrency()));
  return pool;
}

}  // namespace larkspindle::lsp::async
