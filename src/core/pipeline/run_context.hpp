// What the phases of one indexing run share: where the run writes, its log target, its clock and
// the stop points tests use. The run owns its RunTarget and hands it to each call that writes; no
// phase keeps it.
//
// Invariants: `RunTarget::db` is the database the run writes to, the target or the new file built
// beside it until that is put in place or dropped (the run then sets it to the target again).
// The bulk writer is open only in a full run into an empty database, from the parse phase until
// the run's writes end: rows and edges then go through it, and it commits before anything writes
// on another connection (vectors, the manifest), since it holds the write lock.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "core/database/database.hpp"
#include "core/database/store.hpp"
#include "core/log.hpp"

namespace larkspindle::pipeline {

using Clock = std::chrono::steady_clock;

struct RunTarget {
  db::Database db;
  std::optional<db::BulkWriter> bulk_writer;
};

// The log target of the pipeline: every phase of a run, the run lock, the watcher's manifest and the
// embedding flush log under it.
extern const larkspindle::log::Logger pipeline_logger;

double seconds_since(Clock::time_point start);

// For tests that stop a run where it stands, as a kill would: LARKSPINDLE_TEST_EXIT_AT=point makes
// the process end at once when its run reaches that point (one of the names the phases pass).
// Before that, the hook set with set_test_point_hook, if any, is called with the point's name, for
// tests that change the tree under a run between its phases.
void exit_if_asked(std::string_view point);
void set_test_point_hook(std::function<void(std::string_view point)> hook);

}  // namespace larkspindle::pipeline
