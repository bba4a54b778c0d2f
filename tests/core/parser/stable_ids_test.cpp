// Stable entity ids: the published example ids, Python's uuid.uuid5 as oracle, and the rewrite of
// relationship ends.
#include "core/parser/stable_ids.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace larkspindle::parser {
namespace {

// Gives entities random ids, lets assign_stable_ids replace them and checks what comes out. The
// tests work outwards: first the text key made from path, type, name, owner and parameters, then
// fixed ids for known entities, then Python's uuid5 over the same keys as an independent check.
// The last two cover what an id depends on and whether relationships passed along with the
// entities still point at them. As the starting ids are random, equal ids from two separate runs
// can only come from the derivation.
model::Entity function(std::string name, std::optional<std::string> parent_class = std::nullopt,
                       std::optional<std::string> parameters = std::nullopt,
                       std::optional<std::string> parent_function = std::nullopt) {
  model::Function f;
  f.id = model::new_uuid_v4();
  f.name = std::move(name);
  f.parent_class = std::move(parent_class);
  f.parameters = std::move(parameters);
  f.parent_function = std::move(parent_function);
  return f;
}

model::Entity class_named(std::string name) {
  model::Class c;
  c.id = model::new_uuid_v4();
  c.name = std::move(name);
  return c;
}

model::Relationship edge(const model::Uuid& from, const model::Uuid& to) {
  model::Relationship r;
  r.id = model::new_uuid_v4();
  r.source_id = from;
  r.target_id = to;
  r.relationship_type = model::RelationshipType::Calls;
  return r;
}

TEST(StableIdsTest, KeysAreJoinedByUnitSeparators) {
  // The expected text is split after the first \x1f because a hex escape takes in every hex digit
  // that follows: the f of function, or the c of class, would become part of the escape.
  EXPECT_EQ(stable_id_base_key("src/app.py", function("main")),
            "src/app.py\x1f"
            "function\x1fmain\x1f#()");
  EXPECT_EQ(stable_id_base_key("a.py", function("m", "User", "self, x")),
            "a.py\x1f"
            "function\x1fm\x1fUser#(self, x)");
  // Without a class the enclosing function takes the owner's place before the #. An empty
  // parameter list gives the same () as an absent one.
  EXPECT_EQ(stable_id_base_key("a.py", function("m", std::nullopt, "", "outer")),
            "a.py\x1f"
            "function\x1fm\x1fouter#()");
  EXPECT_EQ(stable_id_base_key("a.py", class_named("User")),
            "a.py\x1f"
            "class\x1fUser\x1f");
}

TEST(StableIdsTest, GivesThePublishedIds) {
  // Both User classes have the same base key, so only the occurrence number at the end of the full
  // key, 0 and then 1, tells their ids apart.
  std::vector<model::Entity> entities = {function("main"), class_named("User"), class_named("User")};
  std::vector<model::Relationship> none;
  assign_stable_ids(entities, none, "src/app.py");
  EXPECT_EQ(model::uuid_to_text(entities[0].id()), "42956d50-d73b-5a29-9662-52446f3b56aa");
  EXPECT_EQ(model::uuid_to_text(entities[1].id()), "cb31d39a-f2f5-558c-9c07-86f24d9a2f9f");
  EXPECT_EQ(model::uuid_to_text(entities[2].id()), "822fdc79-1ec7-584e-85df-9959b04de5ff");
}

TEST(StableIdsTest, EqualPythonsUuid5ForTheSameKeys) {
  // The separator is left out only while the key is still empty, so the first part must not be
  // empty. A later empty part keeps its place: Point, nothing, 3 gives two separators in a row.
  const auto join = [](std::initializer_list<std::string_view> parts) {
    std::string key;
    for (const auto part : parts) key += (key.empty() ? "" : "\x1f") + std::string(part);
    return key;
  };
  const std::vector<std::string> keys = {
      join({"src/app.py", "function", "main", "#()", "0"}),
      join({"src/lib/\xc3\xa9t\xc3\xa9.rs", "struct", "Point", "", "3"}),
      join({"C:\\weird path\\x.cs", "function", "Add", "Calc#(int a, int b)", "0"}),
      "",
  };
  // The script reads one key per line, so no key may hold a newline. It splits raw bytes and
  // decodes them itself, which keeps the non-ASCII path independent of the locale.
  std::string script =
      "import sys, uuid\nns = uuid.UUID('e2d7b3a4-c1f0-4e6a-9b8c-7d5e3f1a2b4c')\n"
      "for line in sys.stdin.buffer.read().split(b'\\n'):\n"
      "    print(uuid.uuid5(ns, line.decode('utf-8')))\n";
  std::string input;
  for (std::size_t i = 0; i < keys.size(); ++i) input += (i ? "\n" : "") + keys[i];
  const auto python = testing::run_process({"/usr/bin/python3", "-c", script}, input);
  ASSERT_EQ(python.status, 0) << python.err;
  std::string expected;
  for (const auto& key : keys) expected += model::uuid_to_text(stable_id_for_key(key)) + "\n";
  EXPECT_EQ(python.out, expected);
}

TEST(StableIdsTest, DependOnPathOwnerAndParametersButNotOnBodies) {
  auto parse = [](std::vector<model::Entity> entities, const char* path) {
    std::vector<model::Relationship> none;
    assign_stable_ids(entities, none, path);
    return entities;
  };
  const auto overloads =
      parse({function("f", "A", "int"), function("f", "A", "str"), function("f", "B", "int")}, "x.cs");
  EXPECT_NE(overloads[0].id(), overloads[1].id());
  EXPECT_NE(overloads[0].id(), overloads[2].id());
  // Parameters belong to the base key, so each overload counts its own occurrences; alone or among
  // others, this one gets the same id.
  EXPECT_EQ(overloads[0].id(), parse({function("f", "A", "int")}, "x.cs")[0].id()) << "overloads use occurrence 0";

  auto edited = function("main");
  std::get<model::Function>(edited).body = "def main(): return 2";
  EXPECT_EQ(parse({edited}, "src/app.py")[0].id(), parse({function("main")}, "src/app.py")[0].id());
  EXPECT_NE(parse({function("main")}, "src/app.py")[0].id(), parse({function("main")}, "src/other.py")[0].id());

  const auto ab = parse({class_named("User"), class_named("User")}, "m.py");
  // The entities go in with each other's stable ids, which shows that an incoming id has no
  // influence: the first in the list gets occurrence 0.
  std::vector<model::Entity> swapped = {ab[1], ab[0]};
  swapped = parse(swapped, "m.py");
  EXPECT_EQ(swapped[0].id(), ab[0].id()) << "ids follow list order";
}

TEST(StableIdsTest, RewritesRelationshipEndsThatNamedTheFilesEntities) {
  std::vector<model::Entity> entities = {function("a"), function("b")};
  // The ids are copied first because assign_stable_ids overwrites them in place.
  const model::Uuid old_a = entities[0].id();
  const model::Uuid old_b = entities[1].id();
  const model::Uuid outside = model::new_uuid_v4();
  std::vector<model::Relationship> relationships = {edge(old_a, old_b), edge(old_b, outside)};
  const auto untouched = relationships[1];
  assign_stable_ids(entities, relationships, "f.js");
  EXPECT_EQ(relationships[0].source_id, entities[0].id());
  EXPECT_EQ(relationships[0].target_id, entities[1].id());
  EXPECT_EQ(relationships[1].source_id, entities[1].id());
  EXPECT_EQ(relationships[1].target_id, outside);
  EXPECT_EQ(relationships[1].id, untouched.id);

  const auto stable = entities;
  assign_stable_ids(entities, relationships, "f.js");
  EXPECT_EQ(entities, stable) << "a second pass changes nothing";
}

}  // namespace
}  // namespace larkspindle::parser
