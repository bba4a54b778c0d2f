// oneTBB's runtime is opened at the first parallel loop instead of at start-up: only a scan, the
// clone analysis and a few sorts run one, and Debian ships the runtime as a shared library only.
// The program is not linked with it: these definitions of the runtime's entry points the
// templates call (the stable r1 interface) open the library once and forward to it. A new use of
// the library that needs another entry point fails to link, naming it: add it here.
#include <oneapi/tbb/cache_aligned_allocator.h>
#include <oneapi/tbb/detail/_assert.h>
#include <oneapi/tbb/detail/_exception.h>
#include <oneapi/tbb/detail/_small_object_pool.h>
#include <oneapi/tbb/detail/_task.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>
#include <oneapi/tbb/tbb_allocator.h>

#include <cstdio>
#include <cstdlib>

#include "core/utils/library_on_demand.hpp"

namespace {

const larkspindle::utils::LibraryOnDemand library{"libtbb.so.12"};

// The runtime's definition of `mangled`. The program cannot run a parallel loop without it, and
// these entry points have no way to report a failure: the process ends saying what is missing.
template <typename Fn>
Fn* entry(const char* mangled) {
  if (auto* const fn = library.symbol<Fn>(mangled)) return fn;
  std::fprintf(stderr, "%s could not be opened or lacks %s: %s\n", library.soname(), mangled, dlerror());
  std::abort();
}

}  // namespace

namespace tbb::detail::r1 {

void spawn(d1::task& task, d1::task_group_context& context) {
  static auto* const fn =
      entry<void(d1::task&, d1::task_group_context&)>("_ZN3tbb6detail2r15spawnERNS0_2d14taskERNS2_18task_group_contextE");
  fn(task, context);
}

void execute_and_wait(d1::task& task, d1::task_group_context& task_context, d1::wait_context& wait,
                      d1::task_group_context& wait_context) {
  static auto* const fn =
      entry<void(d1::task&, d1::task_group_context&, d1::wait_context&, d1::task_group_context&)>(
          "_ZN3tbb6detail2r116execute_and_waitERNS0_2d14taskERNS2_18task_group_contextERNS2_12wait_contextES6_");
  fn(task, task_context, wait, wait_context);
}

d1::slot_id execution_slot(const d1::execution_data* data) {
  static auto* const fn =
      entry<d1::slot_id(const d1::execution_data*)>("_ZN3tbb6detail2r114execution_slotEPKNS0_2d114execution_dataE");
  return fn(data);
}

void notify_waiters(std::uintptr_t wait_context_address) {
  static auto* const fn = entry<void(std::uintptr_t)>("_ZN3tbb6detail2r114notify_waitersEm");
  fn(wait_context_address);
}

void initialize(d1::task_group_context& context) {
  static auto* const fn =
      entry<void(d1::task_group_context&)>("_ZN3tbb6detail2r110initializeERNS0_2d118task_group_contextE");
  fn(context);
}

void destroy(d1::task_group_context& context) {
  static auto* const fn =
      entry<void(d1::task_group_context&)>("_ZN3tbb6detail2r17destroyERNS0_2d118task_group_contextE");
  fn(context);
}

bool cancel_group_execution(d1::task_group_context& context) {
  static auto* const fn = entry<bool(d1::task_group_context&)>(
      "_ZN3tbb6detail2r122cancel_group_executionERNS0_2d118task_group_contextE");
  return fn(context);
}

bool is_group_execution_cancelled(d1::task_group_context& context) {
  static auto* const fn = entry<bool(d1::task_group_context&)>(
      "_ZN3tbb6detail2r128is_group_execution_cancelledERNS0_2d118task_group_contextE");
  return fn(context);
}

void create(d1::global_control& control) {
  static auto* const fn = entry<void(d1::global_control&)>("_ZN3tbb6detail2r16createERNS0_2d114global_controlE");
  fn(control);
}

void destroy(d1::global_control& control) {
  static auto* const fn = entry<void(d1::global_control&)>("_ZN3tbb6detail2r17destroyERNS0_2d114global_controlE");
  fn(control);
}

int max_concurrency(const d1::task_arena_base* arena) {
  static auto* const fn =
      entry<int(const d1::task_arena_base*)>("_ZN3tbb6detail2r115max_concurrencyEPKNS0_2d115task_arena_baseE");
  return fn(arena);
}

void* allocate(d1::small_object_pool*& pool, std::size_t bytes, const d1::execution_data& data) {
  static auto* const fn = entry<void*(d1::small_object_pool*&, std::size_t, const d1::execution_data&)>(
      "_ZN3tbb6detail2r18allocateERPNS0_2d117small_object_poolEmRKNS2_14execution_dataE");
  return fn(pool, bytes, data);
}

void* allocate(d1::small_object_pool*& pool, std::size_t bytes) {
  static auto* const fn = entry<void*(d1::small_object_pool*&, std::size_t)>(
      "_ZN3tbb6detail2r18allocateERPNS0_2d117small_object_poolEm");
  return fn(pool, bytes);
}

void deallocate(d1::small_object_pool& pool, void* object, std::size_t bytes, const d1::execution_data& data) {
  static auto* const fn = entry<void(d1::small_object_pool&, void*, std::size_t, const d1::execution_data&)>(
      "_ZN3tbb6detail2r110deallocateERNS0_2d117small_object_poolEPvmRKNS2_14execution_dataE");
  fn(pool, object, bytes, data);
}

void* allocate_memory(std::size_t bytes) {
  static auto* const fn = entry<void*(std::size_t)>("_ZN3tbb6detail2r115allocate_memoryEm");
  return fn(bytes);
}

void deallocate_memory(void* memory) {
  static auto* const fn = entry<void(void*)>("_ZN3tbb6detail2r117deallocate_memoryEPv");
  fn(memory);
}

void* cache_aligned_allocate(std::size_t bytes) {
  static auto* const fn = entry<void*(std::size_t)>("_ZN3tbb6detail2r122cache_aligned_allocateEm");
  return fn(bytes);
}

void cache_aligned_deallocate(void* memory) {
  static auto* const fn = entry<void(void*)>("_ZN3tbb6detail2r124cache_aligned_deallocateEPv");
  fn(memory);
}

void assertion_failure(const char* location, int line, const char* expression, const char* comment) {
  static auto* const fn = entry<void(const char*, int, const char*, const char*)>(
      "_ZN3tbb6detail2r117assertion_failureEPKciS3_S3_");
  fn(location, line, expression, comment);
  std::abort();  // the runtime's definition aborts
}

void throw_exception(d0::exception_id id) {
  static auto* const fn = entry<void(d0::exception_id)>("_ZN3tbb6detail2r115throw_exceptionENS0_2d012exception_idE");
  fn(id);
  std::abort();  // the runtime's definition throws
}

}  // namespace tbb::detail::r1
