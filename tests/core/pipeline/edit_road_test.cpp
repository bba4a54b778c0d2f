// The edit road's rounds over facts held in memory, with no index or tree: which files resolve
// again, which of their entities, and which stored entries the table loads for them.
#include "core/pipeline/edit_road.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/pipeline/name_mentions.hpp"

namespace larkspindle::pipeline {
namespace {

using parser::CallSite;
using parser::CrossFileMode;
using parser::SymbolEntry;
using Names = std::set<std::string>;

template <typename Range, typename Value>
bool holds(const Range& range, const Value& value) {
  return std::ranges::find(range, value) != std::ranges::end(range);
}

// The index and the tree in memory: every stored file's rows as the parse stored them (call sites
// and all), and the text of each.
struct InMemoryReads final : EditRoadReads {
  SymbolsByFile stored;
  std::map<std::string, std::string> texts;
  std::vector<std::string> seeded;  // the files unchanged_symbols was asked for, in order

  Result<SymbolsByFile> unchanged_symbols(std::vector<processing::FileEntry> files) override {
    SymbolsByFile out;
    for (const processing::FileEntry& file : files) {
      seeded.push_back(file.path);
      if (const auto found = stored.find(file.path); found != stored.end()) out.insert(*found);
    }
    return out;
  }
  std::vector<bool> naming(const std::set<std::string>& names, bool calls_searched,
                           std::span<const processing::FileEntry> files) override {
    const NameMentions mentions(names, calls_searched);
    std::vector<bool> out;
    for (const processing::FileEntry& file : files) out.push_back(mentions.in(texts.at(file.path), "python"));
    return out;
  }
  Result<db::StoredCallSites> call_sites(std::span<const std::string> paths) override {
    db::StoredCallSites out;
    for (const std::string& path : paths)
      for (const SymbolEntry& entry : stored.at(path).entries)
        if (entry.call_sites) out[entry.entity_id] = *entry.call_sites;
    return out;
  }
  Result<std::vector<std::string>> referable_names(std::span<const std::string> names) override {
    std::vector<std::string> out;
    for (const std::string& name : names)
      if (std::ranges::any_of(stored, [&](const auto& file) {
            return std::ranges::any_of(file.second.entries, [&](const SymbolEntry& e) {
              return e.name == name && parser::is_callable(e.entity_type);
            });
          }))
        out.push_back(name);
    return out;
  }
  // Every file of these trees is Python, whose includes decide nothing: the edit road reads its
  // imports by the names they bind alone.
  Result<std::map<std::string, std::vector<parser::ImportInfo>>> imports(
      std::span<const std::string> languages) override {
    EXPECT_FALSE(holds(languages, "python"));
    return std::map<std::string, std::vector<parser::ImportInfo>>{};
  }
  Result<std::map<std::string, std::vector<parser::ImportInfo>>> imports_binding(
      std::span<const std::string> names, std::span<const std::string> languages) override {
    std::map<std::string, std::vector<parser::ImportInfo>> out;
    if (!holds(languages, "python")) return out;
    for (const auto& [path, file] : stored)
      for (const parser::ImportInfo& import : file.imports)
        if (holds(names, import.local_name)) out[path].push_back(import);
    return out;
  }
  Result<std::vector<SymbolEntry>> entries_named(std::span<const std::string> names,
                                                 std::span<const std::string> excluded,
                                                 std::span<const std::string> languages) override {
    std::vector<SymbolEntry> out;
    for (const auto& [path, file] : stored) {
      if (holds(excluded, path)) continue;
      for (SymbolEntry entry : file.entries)
        if (holds(names, entry.name) && holds(languages, entry.language)) {
          entry.call_sites.reset();  // there to be reached
          out.push_back(std::move(entry));
        }
    }
    return out;
  }
};

// A stored file and the entries of its rows, each with the call sites its code holds; of a changed
// one, the entries the last run stored when they differ from those.
struct File {
  std::string path;
  std::string text;
  std::vector<SymbolEntry> entries = {};
  std::vector<parser::ImportInfo> imports = {};
  std::optional<std::vector<SymbolEntry>> stored_before = {};
};

SymbolEntry entry(const std::string& path, const std::string& name, const std::string& type,
                  std::vector<CallSite> calls = {}, std::vector<std::string> bases = {}) {
  SymbolEntry out;
  out.name = name;
  out.file_path = path;
  out.language = path.ends_with(".rs") ? "rust" : "python";
  out.entity_type = type;
  out.entity_id = model::uuid_v5(model::Uuid{}, path + "#" + name);
  out.call_sites = std::move(calls);
  if (!bases.empty()) out.type_facts.facts = std::make_shared<const SymbolEntry::TypeFacts>(std::move(bases));
  return out;
}

// The member `name` of the type `holder` of the entries of its file, which holds it.
SymbolEntry member(const SymbolEntry& holder, const std::string& name) {
  SymbolEntry out = entry(holder.file_path, holder.name + "." + name, "function");
  out.name = name;
  out.place_in(holder.entity_id, holder.entity_type, holder.name);
  return out;
}

CallSite call(const std::string& name) { return {.name = name}; }

// An edit of the `changed` files of `files` that changed `changed_names`, named by the files of
// `naming`, resolved over the others in memory.
struct Edit {
  InMemoryReads reads;
  SymbolsByFile parsed;  // the changed files, as the parse gives them: without their call sites
  std::vector<std::string> changed;
  std::vector<processing::FileEntry> unchanged;
  StoredStates before;  // of the changed files
  EditAlone road;

  Edit(const std::vector<File>& files, std::vector<std::string> changed_files, Names changed_names,
       const std::vector<std::string>& naming)
      : changed(std::move(changed_files)) {
    road.changed_names = std::move(changed_names);
    road.mode = CrossFileMode::calls_and_type_uses;
    for (const File& file : files) {
      reads.stored[file.path] = FileSymbols{file.entries, file.imports};
      reads.texts[file.path] = file.text;
      if (holds(changed, file.path)) {
        FileSymbols& now = parsed[file.path] = FileSymbols{file.entries, file.imports};
        for (SymbolEntry& e : now.entries) e.call_sites.reset();
        before[file.path] = {"", {}, file.imports, file.stored_before.value_or(file.entries)};
        continue;
      }
      unchanged.push_back({file.path, "py", 10, 1, 1});
      if (holds(naming, file.path)) road.naming.push_back(unchanged.back());
    }
  }

  EditTable decide() {
    const parser::CrossFileRelationshipExtractor extractor;
    auto table = decide_edit_table(reads, road, parsed, changed, before, unchanged, extractor);
    EXPECT_TRUE(table) << table.error().message();
    return table ? std::move(*table) : EditTable{};
  }
};

// The names of the stored entries of `ids`.
Names names_of(const std::vector<model::Uuid>& ids, const InMemoryReads& reads) {
  Names out;
  for (const auto& [path, file] : reads.stored)
    for (const SymbolEntry& e : file.entries)
      if (holds(ids, e.entity_id)) out.insert(e.name);
  return out;
}

// The entries of `table` of each file, by name.
std::map<std::string, Names> held(const EditTable& table) {
  std::map<std::string, Names> out;
  for (const auto& [path, file] : table.symbols)
    for (const SymbolEntry& e : file.entries) out[path].insert(e.name);
  return out;
}

// A type extending a changed name changes with it, so the files naming it resolve again, and so
// on down the bases, as far as the table follows them; files naming none of them are not read.
TEST(EditRoadTest, TheFilesNamingAChangedNameAndTheTypesExtendingItResolveAgain) {
  Edit edit(
      {{"/t/lib.py", "class Base:\n    pass\n", {entry("/t/lib.py", "Base", "class")}},
       {"/t/mid.py",
        "from lib import Base\nclass Mid(Base): pass\n",
        {entry("/t/mid.py", "Mid", "class", {}, {"Base"})}},
       {"/t/leaf.py", "class Leaf(Mid): pass\n", {entry("/t/leaf.py", "Leaf", "class", {}, {"Mid"})}},
       {"/t/user.py", "def make():\n    return Leaf()\n", {entry("/t/user.py", "make", "function", {call("Leaf")})}},
       {"/t/other.py", "def unrelated():\n    pass\n", {entry("/t/other.py", "unrelated", "function")}}},
      {"/t/lib.py"}, {"Base"}, {"/t/mid.py"});
  const EditTable table = edit.decide();
  EXPECT_EQ(table.resolving, (std::vector<std::string>{"/t/lib.py", "/t/mid.py", "/t/leaf.py", "/t/user.py"}));
  EXPECT_EQ(edit.reads.seeded, (std::vector<std::string>{"/t/mid.py", "/t/leaf.py", "/t/user.py"}));
  EXPECT_EQ(table.changed_names, (Names{"Base", "Leaf", "Mid"}));
  // user.py's make resolves Leaf, a changed name; the types resolve their bases, changed names too.
  EXPECT_EQ(names_of(table.resolved_entities, edit.reads), (Names{"Leaf", "Mid", "make"}));

  // A chain longer than the table follows: the files past it are not seeded.
  std::vector<File> chain{{"/t/t0.py", "class T0: pass\n", {entry("/t/t0.py", "T0", "class")}}};
  for (int i = 1; i <= parser::kMaxChain + 1; ++i) {
    const std::string path = fmt::format("/t/t{}.py", i);
    chain.push_back({path,
                     fmt::format("class T{}(T{}): pass\n", i, i - 1),
                     {entry(path, fmt::format("T{}", i), "class", {}, {fmt::format("T{}", i - 1)})}});
  }
  Edit long_chain(chain, {"/t/t0.py"}, {"T0"}, {"/t/t1.py"});
  EXPECT_EQ(long_chain.decide().resolving.size(), 1u + parser::kMaxChain);
  EXPECT_EQ(long_chain.reads.seeded.back(), fmt::format("/t/t{}.py", parser::kMaxChain));
}

// Of an unchanged file that names a changed name, only the entities whose resolution can differ
// resolve again: those resolving the name, directly or through an import of their file binding
// another local name to it.
TEST(EditRoadTest, OnlyTheUnchangedEntitiesResolvingAChangedNameResolveAgain) {
  Edit edit({{"/t/lib.py", "def helper():\n    return 1\n", {entry("/t/lib.py", "helper", "function")}},
             {"/t/app.py",
              "from lib import helper\nfrom lib import helper as h\n...",
              {entry("/t/app.py", "direct", "function", {call("helper")}),
               entry("/t/app.py", "aliased", "function", {call("h")}),
               entry("/t/app.py", "apart", "function", {call("print_it")})},
              {{"helper", "lib", "helper"}, {"h", "lib", "helper"}}}},
            {"/t/lib.py"}, {"helper"}, {"/t/app.py"});
  const EditTable table = edit.decide();
  EXPECT_EQ(table.resolved_entities.size(), 2u);
  EXPECT_EQ(names_of(table.resolved_entities, edit.reads), (Names{"aliased", "direct"}));
  EXPECT_EQ(table.changed_names, (Names{"helper"}));
}

// Of a changed file, the entities stored alike before the edit keep their edges unless they
// resolve a changed name; the others resolve again, and only their names are loaded.
TEST(EditRoadTest, OfAChangedFileOnlyTheEntitiesNotStoredAlikeOrResolvingAChangedNameResolveAgain) {
  const SymbolEntry holder = entry("/t/app.py", "App", "class");
  const SymbolEntry same = entry("/t/app.py", "same", "function", {call("far")});
  const SymbolEntry edited = entry("/t/app.py", "edited", "function", {call("near")});
  const SymbolEntry caller = entry("/t/app.py", "caller", "function", {call("helper")});
  const SymbolEntry typed = entry("/t/app.py", "typed", "function", {call("near")});
  const SymbolEntry fresh = entry("/t/app.py", "fresh", "function", {call("near")});
  SymbolEntry moved = member(holder, "moved");
  moved.call_sites = {call("near")};
  SymbolEntry edited_before = edited, typed_before = typed, moved_before = moved;
  edited_before.call_sites = {call("far")};
  typed_before.referenced_types = {"Far"};
  moved_before.container_id = {};
  moved_before.holder = SymbolEntry::Holder::none;
  const std::vector<File> files{
      {"/t/app.py",
       "...",
       {holder, same, edited, caller, typed, fresh, moved},
       {},
       std::vector<SymbolEntry>{holder, same, edited_before, caller, typed_before, moved_before}},
      {"/t/lib.py", "...", {entry("/t/lib.py", "helper", "function"), entry("/t/lib.py", "near", "function")}},
      {"/t/far.py", "...", {entry("/t/far.py", "far", "function")}}};
  Edit edit(files, {"/t/app.py"}, {"helper"}, {});
  const EditTable table = edit.decide();
  EXPECT_EQ(names_of(table.resolved_entities, edit.reads), (Names{"caller", "edited", "fresh", "moved", "typed"}));
  EXPECT_EQ(table.changed_entities_resolved, 5u);
  EXPECT_EQ(held(table).at("/t/lib.py"), (Names{"helper", "near"}));
  EXPECT_FALSE(held(table).contains("/t/far.py"));  // only `same` calls far

  // Every entity of a file whose imports changed, not stored before or stored without its call
  // sites resolves again.
  const auto all_resolve = [&](const char* what, const std::function<void(StoredStates&)>& stored) {
    Edit again(files, {"/t/app.py"}, {}, {});
    stored(again.before);
    EXPECT_EQ(again.decide().resolved_entities.size(), 7u) << what;
  };
  all_resolve("imports", [](StoredStates& s) {
    s["/t/app.py"].imports = std::vector<parser::ImportInfo>{{"far", "far"}};
  });
  all_resolve("imports unread", [](StoredStates& s) { s["/t/app.py"].imports.reset(); });
  all_resolve("not stored", [](StoredStates& s) { s.erase("/t/app.py"); });
  all_resolve("no call sites", [](StoredStates& s) {
    for (SymbolEntry& e : s["/t/app.py"].entries) e.call_sites.reset();
  });
}

// The table holds, besides the resolving files, the stored entries bearing a name they resolve,
// and in turn what those name: the bases of a type constructed, the name an import re-exports,
// the types holding the few members of a name called on a receiver the code does not identify.
// Only the resolving files' language family is loaded, and their own stored rows are not again.
TEST(EditRoadTest, TheTableLoadsWhatTheResolvedNamesReachInTurn) {
  const SymbolEntry tag = entry("/t/tags.py", "Tag", "class");
  const SymbolEntry plain = entry("/t/tags.py", "Plain", "class", {}, {"Tag"});
  const CallSite guessed{
      .name = "check", .receiver = parser::Receiver::named, .path = "tag", .head = parser::Head::local};
  Edit edit({{"/t/app.py",
              "...",
              {entry("/t/app.py", "main", "function", {call("Handler"), call("helper"), guessed})},
              {{"helper", "pkg", "helper"}},
              std::vector<SymbolEntry>{entry("/t/app.py", "main", "function")}},
             {"/t/handlers.py", "...", {entry("/t/handlers.py", "Handler", "class", {}, {"BaseHandler"})}},
             {"/t/base.py", "...", {entry("/t/base.py", "BaseHandler", "class")}},
             {"/t/pkg/__init__.py", "...", {}, {{"helper", "pkg.impl", "real"}}},
             {"/t/pkg/impl.py", "...", {entry("/t/pkg/impl.py", "real", "function")}},
             {"/t/tags.py", "...", {tag, member(tag, "check"), plain, member(plain, "check")}},
             {"/t/native.rs", "...", {entry("/t/native.rs", "helper", "function")}},
             {"/t/stars.py", "...", {}, {{"*", "pkg.impl", std::nullopt, true}}},
             {"/t/rest.py", "...", {entry("/t/rest.py", "unrelated", "function")}, {{"json", "json"}}}},
            {"/t/app.py"}, {}, {});
  const EditTable table = edit.decide();
  EXPECT_EQ(table.resolving, (std::vector<std::string>{"/t/app.py"}));
  EXPECT_EQ(names_of(table.resolved_entities, edit.reads), (Names{"main"}));
  const std::map<std::string, Names> expected{{"/t/app.py", {"main"}},
                                              {"/t/base.py", {"BaseHandler"}},
                                              {"/t/handlers.py", {"Handler"}},
                                              {"/t/pkg/impl.py", {"real"}},
                                              {"/t/tags.py", {"Tag", "Plain", "check"}}};
  EXPECT_EQ(held(table), expected);
  EXPECT_EQ(table.symbols.at("/t/app.py").entries.size(), 1u);
  EXPECT_EQ(table.symbols.at("/t/tags.py").entries.size(), 4u);
  // Of the other files, the imports binding a name the table holds, for it to follow them, and
  // star imports, which may bind any; no others.
  EXPECT_EQ(table.symbols.at("/t/pkg/__init__.py").imports.size(), 1u);
  EXPECT_EQ(table.symbols.at("/t/stars.py").imports.size(), 1u);
  EXPECT_FALSE(table.symbols.contains("/t/rest.py"));
  // The changed file's entries resolve from the call sites the parse stored with its rows.
  EXPECT_EQ(table.symbols.at("/t/app.py").entries[0].call_sites->size(), 3u);
}

// What the entries reached name in turn, fact by fact.
TEST(EditRoadTest, TheEntriesReachedNameTheirTypesInTurn) {
  SymbolEntry client_of = entry("/t/a.py", "make_client", "function");
  client_of.returns = "Client";
  SymbolEntry app = entry("/t/a.py", "App", "class", {}, {"Base"});
  app.type_facts.facts =
      std::make_shared<const SymbolEntry::TypeFacts>(SymbolEntry::TypeFacts{{"Base"}, {{"router", "routing.Router"}}});
  std::vector<SymbolEntry> holders;
  for (int i = 0; i <= static_cast<int>(parser::kMaxFamilyMembers); ++i)
    holders.push_back(entry("/t/b.py", fmt::format("H{}", i), "class"));
  const auto members_of = [&](std::size_t count, const std::string& name) {
    std::vector<SymbolEntry> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(member(holders[i], name));
    return out;
  };
  const auto holder_names = [&](std::size_t count) {
    Names out;
    for (std::size_t i = 0; i < count; ++i) out.insert(holders[i].name);
    return out;
  };
  const struct {
    const char* what;
    std::vector<SymbolEntry> reached;
    NamesToLoad wants;
    Names types;
  } cases[] = {
      {"the bases of a type", {app}, {}, {"Base"}},
      {"and the types of its attributes, when a receiver's path reads them",
       {app},
       {.follows_attributes = true},
       {"Base", "routing.Router"}},
      {"the result a callee states, when a receiver holds it", {client_of}, {.callees = {"make_client"}}, {"Client"}},
      {"not when none does", {client_of}, {}, {}},
      {"the types holding the few members of a guessed name", members_of(2, "run"), {.guessed = {"run"}}, {"H0", "H1"}},
      {"as many as the family's limit",
       members_of(parser::kMaxFamilyMembers, "run"),
       {.guessed = {"run"}},
       holder_names(parser::kMaxFamilyMembers)},
      {"not past the family's limit", members_of(parser::kMaxFamilyMembers + 1, "run"), {.guessed = {"run"}}, {}},
      {"nor for a name not guessed", members_of(2, "run"), {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NamesToLoad wants = c.wants;
    EXPECT_EQ(types_named(c.reached, wants), c.types);
  }
  // An attribute set to a call's result makes the callee's stated result count.
  NamesToLoad wants{.follows_attributes = true};
  types_named(std::vector{app}, wants);
  EXPECT_EQ(wants.callees, (Names{"Router"}));
}

}  // namespace
}  // namespace larkspindle::pipeline
