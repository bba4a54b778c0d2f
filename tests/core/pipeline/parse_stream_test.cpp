// The parse stream: every file comes out once whatever the worker count and look-ahead, failures
// included (work that throws among them), deep nesting is safe on the workers, dropping the
// stream early does not hang, and it tells whether the next item is there without waiting for it.
#include "core/pipeline/parse_stream.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "core/parser/tree_sitter_parser.hpp"
#include "support/listed_file.hpp"
#include "support/test_support.hpp"

namespace larkspindle::pipeline {
namespace {

namespace fs = std::filesystem;

struct ParseItem {
  processing::FileEntry entry;
  Result<parser::ParsedFile> parsed;
};

ParseItem failed_item(processing::FileEntry entry, Error error) {
  return ParseItem{std::move(entry), std::unexpected(std::move(error))};
}

ParseStream<ParseItem>::Work parse_with_new_parser() {
  auto parser = parser::TreeSitterParser::create({});
  EXPECT_TRUE(parser);
  return [parser = std::move(*parser)](processing::FileEntry entry) {
    auto parsed = testing::parse_listed(parser, entry.path);
    return ParseItem{std::move(entry), std::move(parsed)};
  };
}

// 30 small C files, one the parser refuses and one 20,000 levels deep.
std::vector<processing::FileEntry> write_tree(const testing::TempDir& dir) {
  std::vector<processing::FileEntry> files;
  const auto add = [&](const std::string& name, const std::string& text) {
    files.push_back({dir.write(name, text), "c", text.size(), 0});
  };
  for (int i = 0; i < 30; ++i) add(fmt::format("f{}.c", i), fmt::format("int f{}(void) {{ return {}; }}\n", i, i));
  add("bad.c", "int x = " + std::string(2'097'153, '1') + ";\n");  // a line past the parser's limit
  add("deep.c", "void f() " + std::string(20'000, '{') + std::string(20'000, '}') + "\n");
  return files;
}

TEST(ParseStreamTest, EveryFileComesOutOnce) {
  testing::TempDir dir;
  const auto files = write_tree(dir);
  struct Case {
    std::size_t concurrency, lookahead;
  };
  for (const Case c : {Case{1, 0}, Case{3, 0}, Case{2, 7}, Case{8, 100}}) {
    SCOPED_TRACE(fmt::format("concurrency {} lookahead {}", c.concurrency, c.lookahead));
    ParseStream<ParseItem> stream(files, parse_with_new_parser(), failed_item, c.concurrency, c.lookahead);
    std::map<fs::path, bool> seen;  // path -> parsed
    while (auto item = stream.next()) {
      EXPECT_FALSE(seen.contains(item->entry.path)) << item->entry.path;
      seen[item->entry.path] = item->parsed.has_value();
      if (item->parsed) {
        EXPECT_EQ(item->parsed->file_info.path, item->entry.path);
      }
    }
    ASSERT_EQ(seen.size(), files.size());
    EXPECT_FALSE(seen[dir.path() / "bad.c"]);
    EXPECT_TRUE(seen[dir.path() / "deep.c"]);
    EXPECT_FALSE(stream.next());
  }
}

TEST(ParseStreamTest, EmptyListAndEarlyDrop) {
  ParseStream<ParseItem> empty({}, parse_with_new_parser(), failed_item, 4, 8);
  EXPECT_FALSE(empty.next());

  testing::TempDir dir;
  ParseStream<ParseItem> stream(write_tree(dir), parse_with_new_parser(), failed_item, 4, 16);
  EXPECT_TRUE(stream.next());
  // Destroyed with parses in flight and results waiting: must join, not hang or leak.
}

// Work that throws (a bad_alloc under memory pressure, say) fails that file alone; the stream
// still hands every file back and ends, with one worker as with many.
TEST(ParseStreamTest, WorkThatThrowsFailsItsFileOnly) {
  testing::TempDir dir;
  const auto files = write_tree(dir);
  const fs::path throws_alloc = files[3].path, throws_text = files[17].path;
  for (const std::size_t concurrency : {1, 4}) {
    SCOPED_TRACE(fmt::format("concurrency {}", concurrency));
    ParseStream<ParseItem> stream(
        files,
        [parse = parse_with_new_parser(), &throws_alloc, &throws_text](processing::FileEntry entry) {
          if (entry.path == throws_alloc) throw std::bad_alloc();
          if (entry.path == throws_text) throw 42;
          return parse(std::move(entry));
        },
        failed_item, concurrency);
    std::map<fs::path, std::string> failures;  // path -> message
    std::size_t handed_out = 0;
    while (auto item = stream.next()) {
      ++handed_out;
      if (!item->parsed) failures[item->entry.path] = item->parsed.error().message();
    }
    EXPECT_EQ(handed_out, files.size());
    EXPECT_EQ(failures[throws_alloc], "Blocking task failed: std::bad_alloc");
    EXPECT_EQ(failures[throws_text], "Blocking task failed: unknown exception");
    EXPECT_EQ(failures.size(), 3u);  // and bad.c
  }
}

// The bulk load stores what it holds when nothing is ready: has_ready must be false exactly while
// next() would wait for work in flight.
TEST(ParseStreamTest, HasReadyTellsWhetherNextWouldWait) {
  testing::TempDir dir;
  const std::vector<processing::FileEntry> files{{dir.write("a.c", "int a;\n"), "c", 7, 0},
                                                 {dir.write("b.c", "int b;\n"), "c", 7, 0}};
  std::promise<void> release_b;
  const std::shared_future<void> b_released = release_b.get_future().share();
  std::promise<void> a_done;
  ParseStream<ParseItem> stream(
      files,
      [parse = parse_with_new_parser(), b_released, &a_done, b = files[1].path](processing::FileEntry entry) {
        const bool is_b = entry.path == b;
        if (is_b) b_released.wait();
        auto item = parse(std::move(entry));
        if (!is_b) a_done.set_value();
        return item;
      },
      failed_item, 2);
  // Declared after the stream, so that a failed assertion lets b finish before the stream joins.
  struct ReleaseB {
    std::promise<void>& promise;
    bool done = false;
    void operator()() {
      if (!std::exchange(done, true)) promise.set_value();
    }
    ~ReleaseB() { (*this)(); }
  } release{release_b};
  a_done.get_future().wait();
  // a is finished (or about to be handed over): has_ready turns true without next() being called.
  for (int i = 0; i < 1000 && !stream.has_ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(stream.has_ready());
  auto first = stream.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->entry.path, files[0].path);
  EXPECT_FALSE(stream.has_ready());  // b is held in flight
  release();
  auto second = stream.next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->entry.path, files[1].path);
  EXPECT_TRUE(stream.has_ready());  // nothing left: next() answers at once
  EXPECT_FALSE(stream.next());
}

}  // namespace
}  // namespace larkspindle::pipeline
