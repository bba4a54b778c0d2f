// Each shape of call a reader meets, on the small trees of tests/fixtures/relations/call_shapes
// indexed by the whole pipeline: what the calls edges of a caller bearing a called name reach, or
// that no such edge exists. The trees also serve bench/call_oracle.py.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/database/db_test_helpers.hpp"
#include "core/parser/utf8.hpp"
#include "core/pipeline/codebase_pipeline.hpp"
#include "support/index_fixture.hpp"
#include "support/test_support.hpp"

namespace larkspindle::pipeline {
namespace {

namespace fs = std::filesystem;
using db::testing::ok;

// The calls and references edges of an indexed tree as "kind file:name" of the caller -> the name
// written -> targets "file:name@line", files relative to the tree.
using Calls = std::map<std::string, std::map<std::string, std::set<std::string>>>;

// Indexes one fixture tree into a throwaway database and folds its edges into nested maps, so that
// a row of the table becomes two lookups. Both kinds of edge share the outer map, kept apart by
// the first word of the key. A caller without any such edge gets no entry at all, which the test
// below reads in the same way as a caller that has edges but none under the wanted name.
Calls calls_of(const fs::path& tree) {
  // Declared before the database and the connection because locals are destroyed in reverse order:
  // the connection goes first, then the database, and the directory holding index.db last. Moving
  // this below them would turn that order round.
  testing::TempDir dir;
  // The database is written to the temporary directory and not into the tree, so the fixtures gain
  // no index.db of their own that a later run could meet, and each call starts from a new index.
  const db::Database database = testing::index_in_full(tree, dir.path() / "index.db");
  // The query cuts this prefix off by length alone and does not compare it, so it must be the very
  // text the stored paths begin with, hence the canonical root and not the tree as passed in. The
  // closing slash counts too: with a prefix of "/t/python/", 10 characters, substr starts at
  // character 11 and gives "src/shop/app.py". Without the slash it would give "/src/shop/app.py"
  // and no row of the table would match.
  const std::string prefix = parser::path_text(canonical_root(tree)) + "/";
  // Kept in a named local so that it lasts through the query, and declared after the database so
  // that it is released before the database is destroyed.
  auto conn = ok(database.pool().get());
  // Gives one row per edge: the caller's key, the name as written, the target. For example "calls
  // src/shop/app.py:home", "url_for", "src/shop/app.py:url_for@8". The name comes from the edge's
  // metadata, under a different key for each kind, and not from the target entity, whose name may
  // differ. The WHERE clause lets just two kinds through, so the second branch of iif means
  // references; a third kind added there would be read with the wrong metadata key. The inner
  // joins drop an edge whose source or target has no entity. ?1 stands twice in the query but is
  // one parameter, bound once to prefix.
  const auto rows = ok(conn->query_map(
      "SELECT r.relationship_type || ' ' || substr(s.file_path, length(?1) + 1) || ':' || s.name, "
      "iif(r.relationship_type = 'calls', json_extract(r.metadata, '$.called_name'), "
      "json_extract(r.metadata, '$.reference_target')), "
      "substr(t.file_path, length(?1) + 1) || ':' || t.name || '@' || t.start_line "
      "FROM relationships r JOIN entities s ON s.id = r.source_id JOIN entities t ON t.id = r.target_id "
      "WHERE r.relationship_type IN ('calls', 'references')",
      [](db::Row row) -> Result<std::array<std::string, 3>> {
        // The order of the three columns is what the loop below unpacks as caller, called and
        // target. All three are strings, so a swap here or in the SELECT would still compile and
        // would just file the edges under the wrong keys.
        return std::array<std::string, 3>{LS_TRY(row.get<std::string>(0)), LS_TRY(row.get<std::string>(1)),
                                          LS_TRY(row.get<std::string>(2))};
      },
      prefix));
  Calls out;
  // The subscripts create the missing levels on first use, and the set folds repeated edges: two
  // edges from one caller, under one name, to one target leave a single element. Edges to
  // different targets stay apart, since the target carries its line, and so a second target shows
  // up in the comparison.
  for (const auto& [caller, called, target] : rows) out[caller][called].insert(target);
  // The maps own their strings, so the result stays usable after the connection, the database and
  // the temporary directory are gone.
  return out;
}

// One row of the table: a question about a single caller and a single name, with its answer. The
// rows fill the fields by position, so a new field belongs at the end and needs a default, as kind
// has; put anywhere else it would shift the strings of every row, and because all fields are
// strings the compiler would not object.
struct Shape {
  // Used just as the trace text of a failure. Some of these read on from the row before, such as
  // "nor a module" or "but no other class's", so a row moved away from its neighbour may need new
  // words.
  std::string what;
  // Also the key under which the test keeps the indexed tree. It names a folder and is no filter
  // by language: "c" holds .c, .cc, .cu and .m files, and "ts" holds .vue and .tsx files as well.
  std::string tree;    // under call_shapes
  // The file is relative to the tree, with no line after the name. For code outside any function
  // the name is that of the file without its extension, as in "src/shop/wsgi.py:wsgi" or
  // "src/App.vue:App", and for a GoogleTest test it is suite and test joined by a dot, as in
  // "HandlerTest.ParsesOne".
  std::string caller;  // "file:name"
  // Compared with the name recorded on the edge, which need not be the name of the definition
  // reached: in src/view.js, lookup calls "format" and the edge ends at "src/titles.js:title@1".
  // Punctuation belongs to the name, so "set_flash_message!" and "set_flash_message" are two
  // separate questions.
  std::string called;  // the name the caller calls, or names as a value
  // A row can state one target at most, and the edges must reach that one and no other. The line
  // is where the definition starts in the fixture, so an edit above it breaks rows: one line added
  // at the top of src/shop/helpers.py moves url_for from 5 to 6, and each row that expects
  // url_for@5 there fails.
  std::string target;  // "file:name@line" the edges reach; empty: no edge
  // Becomes the first word of the lookup key, so it must be spelled as the relationship type is
  // stored and be one of the two the query selects. A row asks about its own kind alone: an empty
  // target under "calls" says nothing of whether a references edge exists for the same name.
  std::string kind = "calls";  // or "references": a function passed, stored or returned by name
};

// Looks each row up in the index of its tree and compares the whole set of targets reached, so an
// edge too many fails just as a missing one does. A row with an empty target passes both when the
// caller has no edge of that name and when no such caller is found; take care over the spelling in
// those rows, because a wrong path or name there does not fail.
TEST(CallShapes, EachCallReachesWhatTheCodeCalls) {
  const std::vector<Shape> shapes = {
      // A receiver is not a callee.
      {"a parameter's method is no call of a function named as the parameter", "python", "src/shop/app.py:render",
       "doc", ""},
      {"a class's static method, not the class", "java", "src/main/java/shop/Render.java:run", "parse",
       "src/main/java/shop/Jsoup.java:parse@4"},
      {"the class a static method is called on is no callee", "java", "src/main/java/shop/Render.java:run", "Jsoup",
       ""},
      {"a parameter named as an example's function", "kotlin", "src/main/kotlin/shop/Cli.kt:main", "cmd", ""},
      {"an object named as a constant", "c", "src/queue.cc:use", "buffer", ""},
      // Only callable things are called.
      {"a constant is never called", "java", "src/main/java/shop/Render.java:run", "LOGGER", ""},
      {"nor a module", "python", "src/shop/helpers.py:cast", "t", ""},
      // A bare call by scope.
      {"a nested function of the caller, not another's of the file", "python", "tests/test_views.py:test_second",
       "index", "tests/test_views.py:index@12"},
      {"a nested function by its caller", "python", "src/shop/helpers.py:clean", "strip",
       "src/shop/helpers.py:strip@10"},
      {"a bare name never reaches a method in Python", "python", "src/shop/app.py:url_for", "url_for",
       "src/shop/helpers.py:url_for@5"},
      {"a bare name reaches the caller's members in Java", "java", "src/main/java/shop/Render.java:run", "helper",
       "src/main/java/shop/Render.java:helper@17"},
      {"and those of the class it extends", "java", "src/main/java/shop/Render.java:run", "inherited",
       "src/main/java/shop/Base.java:inherited@4"},
      {"but no other class's", "java", "src/main/java/shop/Other.java:call", "helper", ""},
      {"an interface's member in Kotlin", "kotlin", "src/main/kotlin/shop/Cli.kt:run", "go",
       "src/main/kotlin/shop/Cli.kt:go@4"},
      {"a method of the class in Ruby", "ruby", "lib/cart.rb:total", "helper", "lib/cart.rb:helper@9"},
      {"a Ruby method ending in !, not the one without", "ruby", "lib/flash.rb:run", "set_flash_message!",
       "lib/flash.rb:set_flash_message!@6"},
      {"nor that one", "ruby", "lib/flash.rb:run", "set_flash_message", ""},
      {"a Ruby method ending in ?", "ruby", "lib/flash.rb:run", "empty?", "lib/flash.rb:empty?@10"},
      {"an inherited method in Ruby", "ruby", "lib/cart.rb:total", "inherited_total", "lib/base.rb:inherited_total@2"},
      {"another class's method in Ruby", "ruby", "lib/order.rb:place", "helper", ""},
      {"a Go function of the package", "go", "app/main.go:main", "helper", "app/util.go:helper@3"},
      {"no other package's without an import", "go", "app/main.go:main", "Elsewhere", ""},
      // Imports follow to the definition.
      {"an import through the package that re-exports it", "python", "examples/demo.py:main", "url_for",
       "src/shop/helpers.py:url_for@5"},
      {"an import in a test", "python", "tests/test_views.py:test_second", "url_for", "src/shop/helpers.py:url_for@5"},
      {"a standard module binds nothing of the tree, not the package's json", "python", "src/shop/helpers.py:dump",
       "dumps", ""},
      {"nor another project's typing.py", "python", "src/shop/helpers.py:cast", "cast", ""},
      {"a require binds its variable", "js", "src/widget.js:save", "save", "src/store.js:save@1"},
      {"a Rust module path", "rust", "src/lib.rs:run", "go", "src/parse.rs:go@1"},
      // A method call through its receiver.
      {"self", "python", "src/shop/app.py:home", "url_for", "src/shop/app.py:url_for@8"},
      {"self, a method inherited", "python", "src/shop/client.py:get", "fetch", "src/shop/client.py:fetch@5"},
      {"cls", "python", "src/shop/client.py:make", "build", "src/shop/client.py:build@21"},
      {"super", "python", "src/shop/client.py:close", "close", "src/shop/client.py:close@2"},
      {"an object made by a constructor", "python", "src/shop/app.py:connect", "get", "src/shop/client.py:get@13"},
      {"an annotated parameter", "python", "src/shop/app.py:typed", "get", "src/shop/client.py:get@13"},
      {"a quoted annotation", "python", "src/shop/app.py:quoted", "get", "src/shop/client.py:get@13"},
      {"a class of an imported module", "python", "src/shop/app.py:by_module", "make", "src/shop/client.py:make@17"},
      {"an attribute set in the constructor", "python", "src/shop/client.py:send", "get", "src/shop/client.py:get@13"},
      {"a constructor in Java", "java", "src/main/java/shop/Render.java:run", "Client",
       "src/main/java/shop/Client.java:Client@3"},
      {"a declared local in Java", "java", "src/main/java/shop/Render.java:run", "go",
       "src/main/java/shop/Client.java:go@4"},
      {"a method of what a static method returns, by its one definition", "java", "src/main/java/shop/Render.java:run",
       "select", "src/main/java/shop/Doc.java:select@4"},
      {"an annotated parameter in Kotlin", "kotlin", "src/main/kotlin/shop/Cli.kt:main", "subcommand",
       "src/main/kotlin/shop/Cli.kt:subcommand@8"},
      {"a Go receiver", "go", "history/history.go:Add", "append", "history/history.go:append@7"},
      {"a C++ reference parameter", "c", "src/queue.cc:use", "write", "src/queue.cc:write@2"},
      {"self in Swift", "swift", "Sources/Shop/Store.swift:run", "other", "Sources/Shop/Store.swift:other@9"},
      {"self in Ruby", "ruby", "lib/cart.rb:total", "other", "lib/cart.rb:other@12"},
      {"this in a script", "js", "src/widget.js:save", "render", "src/widget.js:render@10"},
      {"a Rust type's function", "rust", "src/lib.rs:run", "new", "src/lib.rs:new@6"},
      // A receiver the text does not identify.
      {"a dict's items", "python", "src/shop/app.py:unknown", "items", ""},
      {"update", "python", "src/shop/app.py:unknown", "update", ""},
      {"a list's append", "python", "src/shop/app.py:unknown", "append", ""},
      {"a string's strip, not a nested strip of another file", "python", "src/shop/app.py:unknown", "strip", ""},
      {"an imported value's method, by its one definition", "python", "src/shop/app.py:show", "notify",
       "src/shop/signals.py:notify@2"},
      {"the method the base of every type defining it declares", "python", "src/shop/tags.py:tag_of", "check",
       "src/shop/tags.py:check@2"},
      {"but no guess between unrelated types", "python", "src/shop/tags.py:send_off", "ship", ""},
      // Builtins.
      {"Go's append, not a method of another package", "go", "app/main.go:main", "append", ""},
      {"Kotlin's check", "kotlin", "src/main/kotlin/shop/Cli.kt:main", "check", ""},
      {"Kotlin's require", "kotlin", "src/main/kotlin/shop/Cli.kt:main", "require", ""},
      {"$emit is its own name", "js", "src/widget.js:save", "$emit", ""},
      {"nor emit", "js", "src/widget.js:save", "emit", ""},
      // What another file cannot see.
      {"a private Java method of another file", "java", "src/main/java/shop/Other.java:call", "secret", ""},
      {"a private Kotlin function of another file", "kotlin", "src/main/kotlin/shop/Cli.kt:run", "secret", ""},
      {"a private Swift method of another file", "swift", "Sources/Shop/Cart.swift:checkout", "helper", ""},
      {"a fileprivate one", "swift", "Sources/Shop/Cart.swift:checkout", "other", ""},
      {"its own file's private method", "swift", "Sources/Shop/Store.swift:run", "helper",
       "Sources/Shop/Store.swift:helper@7"},
      {"a static C function of another source file", "c", "src/main.c:main", "helper", ""},
      {"a static inline function of a header", "c", "src/main.c:main", "twice", "include/inline.h:twice@1"},
      {"the macro a definition is made by is no call it makes", "c", "src/tools.cc:hover_tool", "TOOL_BODY", ""},
      // Tests by the languages' own conventions.
      {"a Kotlin test source set", "kotlin", "src/main/kotlin/shop/Cli.kt:main", "build", ""},
      {"Swift's Tests folder", "swift", "Sources/Shop/Cart.swift:checkout", "makeStore", ""},
      {"a C++ test by name", "c", "src/queue.cc:use", "make_queue", ""},
      {"a JUnit class by name", "java", "src/main/java/shop/Render.java:run", "fixture", ""},
      {"an RSpec folder", "ruby", "lib/cart.rb:total", "build_cart", ""},
      // Text that is no code holds no call; code inside a string is code.
      {"a docstring's words are no call", "python", "src/shop/console.py:render", "justify", ""},
      {"a call after a floor division", "python", "src/shop/console.py:half", "scale", "src/shop/layout.py:scale@5"},
      {"a call after a string holding a URL and a #", "python", "src/shop/console.py:see", "helper",
       "src/shop/layout.py:helper@9"},
      {"a call inside an f-string", "python", "src/shop/console.py:label", "title", "src/shop/layout.py:title@13"},
      {"a call inside a template literal after a URL", "js", "src/label.js:label", "title", "src/titles.js:title@1"},
      {"a Rust pattern is no call", "rust", "src/token.rs:count", "Word", ""},
      // Code outside any function calls from its module.
      {"a module's top level", "python", "src/shop/wsgi.py:wsgi", "create_app", "src/shop/factory.py:create_app@1"},
      {"a JavaScript module body", "js", "src/main.js:main", "start", "src/server.js:start@1"},
      {"a Vue script setup", "js", "src/App.vue:App", "useStore", "src/use.js:useStore@1"},
      // A function passed, stored, returned or used as a decorator by name is referenced.
      {"a keyword argument", "python", "src/shop/hooks.py:register", "_set_app", "src/shop/handlers.py:_set_app@5",
       "references"},
      {"an argument", "python", "src/shop/hooks.py:register", "on_error", "src/shop/handlers.py:on_error@1",
       "references"},
      {"a method stored in a dict", "python", "src/shop/hooks.py:table", "http_exception",
       "src/shop/hooks.py:http_exception@12", "references"},
      {"a returned function", "python", "src/shop/hooks.py:route", "decorator", "src/shop/hooks.py:decorator@20",
       "references"},
      {"a decorator without parentheses", "python", "src/shop/hooks.py:hooks", "app_url_defaults",
       "src/shop/handlers.py:app_url_defaults@10", "references"},
      {"a nested function over the parameter it rebinds", "python", "src/shop/hooks.py:make_finalize", "finalize",
       "src/shop/hooks.py:finalize@34", "references"},
      {"a nested function wrapped under its own name", "python", "src/shop/hooks.py:make_filter", "wrapper",
       "src/shop/hooks.py:wrapper@41", "references"},
      {"a nested function one branch defines and another assigns", "python", "src/shop/hooks.py:make_test", "func",
       "src/shop/hooks.py:func@56"},
      {"a function named as another language's keyword", "python", "src/shop/hooks.py:wrap", "function",
       "src/shop/hooks.py:function@66", "references"},
      // A parameter, a local or a lambda's parameter shadows a function of the same name.
      {"a fixture parameter", "python", "tests/test_requests.py:test_it", "make_request", ""},
      {"a destructured local", "js", "src/counter.js:Counter", "setCount", ""},
      {"a Rust closure's parameter", "rust", "src/token.rs:apply", "cx", ""},
      {"a lambda's call reaches no test", "kotlin", "src/test/kotlin/shop/FlowTest.kt:emits", "awaitItem", ""},
      // A receiver whose value or declared type comes from outside the tree reaches nothing.
      {"a value an outside module made", "python", "src/shop/words.py:first_word", "match", ""},
      {"a Go field of an outside type", "go", "app/mux.go:Serve", "Put", ""},
      {"a Java field of an imported type", "java", "src/main/java/shop/Fetch.java:read", "body", ""},
      {"a standard C++ container", "c", "src/registry.cc:seen_before", "contains", ""},
      {"a standard C++ type constructed", "c", "src/registry.cc:key_text", "string", ""},
      {"a C++ local constructed from names", "c", "src/registry.cc:readable", "bad", ""},
      {"a Rust parameter of a standard type", "rust", "src/fmt.rs:fmt", "write_str", ""},
      {"what an outside type's method returns, held in a local", "go", "validator/validator.go:traverse", "Kind", ""},
      {"a method of what an outside type's method returns", "go", "validator/validator.go:traverse", "Field", ""},
      {"a field of a standard C++ type its class declares", "c", "yaml/src/setting.cpp:StartedGroup",
       "push", ""},
      {"an attribute the tree never assigns, of a class extending an outside one", "python",
       "tests/test_checks.py:test_login", "login", ""},
      {"what a method of an outside base's attribute returns", "python", "tests/test_checks.py:test_login", "last",
       ""},
      {"a parameter stated as Any", "python", "src/shop/plugins.py:show", "paint", ""},
      {"an element of what an outside call returns", "python", "src/shop/plugins.py:discover", "activate", ""},
      // Overloads.
      {"an overloaded method's body, not its first stub", "python", "src/shop/cli.py:register", "command",
       "src/shop/commands.py:command@11"},
      // Receivers typed where the code says so.
      {"what a function states it returns", "python", "src/shop/testing.py:use_client", "get",
       "src/shop/testing.py:get@5"},
      {"with ... as", "python", "src/shop/testing.py:use_session", "send", "src/shop/client.py:send@29"},
      {"async with ... as", "python", "src/shop/testing.py:use_session_async", "send", "src/shop/client.py:send@29"},
      {"a loop over a collection of a stated element type", "python", "src/shop/testing.py:send_all", "send",
       "src/shop/client.py:send@29"},
      {"an attribute chain typed in the constructor", "python", "src/shop/testing.py:setup", "add_route",
       "src/shop/testing.py:add_route@10"},
      {"a Java method's stated result", "java", "src/main/java/shop/Pages.java:show", "title",
       "src/main/java/shop/Pages.java:title@15"},
      {"a Go function's stated result", "go", "app/router.go:route", "Get", "app/router.go:Get@7"},
      {"a C++ local of the tree's type constructed from names", "c", "src/registry.cc:registered", "bad",
       "src/registry.cc:bad@13"},
      // Imports of packages, modules and headers; source sets.
      {"a package the tree does not hold binds to nothing, not the tree's function of its name", "js",
       "src/request.js:reject", "createError", ""},
      {"a name of a required module of the tree", "js", "src/view.js:lookup", "format", "src/titles.js:title@1"},
      {"nor a module of the runtime", "js", "src/paths.mjs:resolveFrom", "join", ""},
      {"the tree's own package by its package.json name", "js", "src/paths.mjs:bind", "on", "src/utils/dom.js:on@1"},
      {"a Svelte component's script follows its imports", "js", "src/Counter.svelte:start", "writable",
       "src/stores/count.js:writable@1"},
      {"a workspace package by its package.json name, through its index's re-exports", "ts",
       "packages/runtime-core/src/apiSetup.ts:setup", "effect", "packages/reactivity/src/effect.ts:effect@1"},
      {"a name the index re-exports by name", "ts", "packages/runtime-core/src/apiSetup.ts:setup", "ref",
       "packages/reactivity/src/ref.ts:ref@1"},
      {"a module of Node binds nothing of the package", "ts", "packages/runtime-core/src/apiSetup.ts:load",
       "readFileSync", ""},
      {"a Vue component's script follows its imports", "ts", "packages/ui/src/Button.vue:press", "ref",
       "packages/reactivity/src/ref.ts:ref@1"},
      {"a Vue component's relative import, not the nearest function of the name", "js", "src/components/Panel.vue:show",
       "helper", "src/lib/util.js:helper@1"},
      {"a package's \"main\" where it has no src/index", "ts", "packages/ui/src/components/Card.ts:title", "pad",
       "packages/legacy/lib/main.js:pad@1"},
      {"\"@/\", the project's src folder", "ts", "packages/ui/src/components/Card.ts:title", "format",
       "packages/ui/src/utils/format.ts:format@1"},
      {"an HTML element is no call of the tree's function of its name", "ts", "packages/ui/src/app.tsx:App", "a", ""},
      {"a package's subpath by the file its exports map names", "ts", "packages/client/src/link.ts:link",
       "fetchHandler", "packages/server/src/adapters/fetch.ts:fetchHandler@1"},
      {"an exported build output's subpath, by its source folder", "ts", "packages/client/src/link.ts:link",
       "observable", "packages/server/src/observable/index.ts:observable@1"},
      {"an import of a /vN module's path, through go.mod", "go", "chi/middleware/logger.go:Logger", "NewRouter",
       "chi/chi.go:NewRouter@5"},
      {"and from its examples", "go", "chi/_examples/hello/main.go:main", "NewRouter", "chi/chi.go:NewRouter@5"},
      {"a module cloned under another folder name", "go", "cobra-fork/doc/gen.go:Generate", "Execute",
       "cobra-fork/command.go:Execute@3"},
      {"the standard library binds nothing of a folder named as its package", "go", "chi/_examples/hello/main.go:main",
       "ListenAndServe", ""},
      {"what the caller's file includes, not a bundled copy of the library", "c", "http/test/test.cc:test_encode",
       "encode_url", "http/httplib.h:encode_url@4"},
      {"a member of the caller's class its own file defines, not an example's", "c", "http/src/server.cc:start",
       "listen", "http/src/server.cc:listen@7"},
      {"a function of a namespace by the last parts of its name", "c", "http/src/server.cc:encode", "escape",
       "http/src/escaping.cc:escape@2"},
      {"a lambda held in a local, not the tree's function of its name", "c", "src/registry.cc:register_all", "add", ""},
      {"a lambda held in a local, not the module's function of its name", "python", "src/shop/shout.py:shout", "upper",
       ""},
      // Alternative preprocessor branches: the one a build on Linux without flags compiles.
      {"a definition the default build keeps, not a feature macro's", "c", "src/flush.c:flush_all", "store_flush",
       "src/store.c:store_flush@7"},
      {"this platform's branch, not another platform's", "c", "src/store.c:store_pages", "page_size",
       "src/store.c:page_size@13"},
      {"a call in a left-out branch reaches its own branch's definition", "c", "src/store.c:store_flush", "store_sync",
       "src/store.c:store_sync@4"},
      {"a type of a namespace, not another namespace's type of its name", "c", "http/src/server.cc:cached", "size",
       "http/httplib.h:size@15"},
      // Go packages by the name their package clause declares, and what Go's values are.
      {"a package by its declared name, not its path's last part", "go", "goredis/example/main.go:main", "NewClient",
       "goredis/redis.go:NewClient@14"},
      {"a method promoted from an embedded struct", "go", "goredis/command.go:Val", "await",
       "goredis/command.go:await@7"},
      {"a chained call on a method's result, through the struct it embeds", "go", "goredis/example/main.go:main", "Err",
       "goredis/command.go:Err@5"},
      {"a promoted method of what a function returns", "go", "goredis/example/main.go:main", "Process",
       "goredis/redis.go:Process@8"},
      {"a module whose folder is named as a Go file, its function and not a method of the name", "go",
       "nats.go/test/basic.go:connect", "Connect", "nats.go/nats.go:Connect@11"},
      {"the first name of a multi-value call takes its first result's type", "go", "nats.go/test/basic.go:connect",
       "Subscribe", "nats.go/nats.go:Subscribe@17"},
      {"a named result", "go", "nats.go/test/basic.go:named", "Subscribe", "nats.go/nats.go:Subscribe@17"},
      {"new(T)", "go", "nats.go/test/basic.go:allocated", "Connect", "nats.go/nats.go:Connect@13"},
      {"a type assertion", "go", "nats.go/test/basic.go:asserted", "Subscribe", "nats.go/nats.go:Subscribe@17"},
      {"a composite literal of another package's type", "go", "nats.go/test/basic.go:literal", "Connect",
       "nats.go/nats.go:Connect@13"},
      {"an explicit generic call", "go", "nats.go/test/basic.go:generic", "Map", "nats.go/nats.go:Map@21"},
      {"what an interface's method states it returns", "go", "nats.go/test/basic.go:through", "Subscribe",
       "nats.go/nats.go:Subscribe@17"},
      {"a type from outside the tree an interface's method returns has none of the tree's methods", "go",
       "nats.go/nats.go:kinds", "Kind", ""},
      {"a /vN module declaring another package name", "go", "app/tiny.go:greet", "Hello", "gotiny/tiny.go:Hello@3"},
      // C and C++ by what a file includes.
      {"a local's class among what the file includes, not a bundled framework's of the name", "c",
       "http/test/test.cc:test_stop", "stop", "http/httplib.h:stop@10"},
      {"a C library function the file includes no definition of reaches nothing", "c", "git/src/util/str.c:same",
       "strcmp", ""},
      {"a method no file the caller includes declares is not guessed", "c", "yaml/test/load_test.cpp:loads", "Rewrite",
       ""},
      {"CUDA reads its includes", "c", "cuda/train_gpt2.cu:forward", "layernorm_forward",
       "cuda/llmc/layernorm.cuh:layernorm_forward@3"},
      {"Objective-C reads its imports", "c", "objc/App.m:app_main", "helper_format",
       "objc/lib/Helpers.h:helper_format@3"},
      // GoogleTest fixtures and aliased types.
      {"a bare call in a fixture's test is the fixture's member", "c", "gtest/handler_test.cc:HandlerTest.ParsesOne",
       "Parse", "gtest/handler_test.cc:Parse@5"},
      {"a typedef's type", "c", "gtest/aliases_test.cc:uses_aliases", "Only", "gtest/aliases.h:Only@32"},
      {"a typedef of a template's instantiation, its member defined outside the class", "c",
       "gtest/aliases_test.cc:uses_aliases", "IsNull", "gtest/aliases.h:IsNull@12"},
      {"a using alias of a template's instantiation", "c", "gtest/aliases_test.cc:uses_aliases", "IsObject",
       "gtest/aliases.h:IsObject@7"},
      {"a class nested in the caller's class", "c", "gtest/aliases_test.cc:Run", "Deep", "gtest/aliases.h:Deep@24"},
      {"a jvmTest call reaches jvmMain, not jsMain", "kotlin",
       "datetime/src/jvmTest/kotlin/time/ClockTest.kt:zoneIsKnown", "stamp",
       "datetime/src/jvmMain/kotlin/time/Clock.jvm.kt:stamp@5"},
      {"a jvmMain call reaches commonMain, not androidMain", "kotlin",
       "datetime/src/jvmMain/kotlin/time/Clock.jvm.kt:label", "describe",
       "datetime/src/commonMain/kotlin/time/Clock.kt:describe@7"},
  };
  // The parent of all the trees: a row's tree is appended to it, so a new tree is a new folder
  // here and needs no registration beyond the rows that name it.
  const fs::path fixtures = testing::fixtures_dir() / "relations" / "call_shapes";
  // Keeps each tree's edges for the length of the test. The rows are grouped by rule and not by
  // tree, so they jump between ten trees many times over; without this the whole pipeline would
  // run once per row. Since trees are added when a row first asks for them, the order of the rows
  // does not matter to the result.
  std::map<std::string, Calls> indexed;
  for (const Shape& shape : shapes) {
    // Stands before the indexing so that a failure recorded while a tree is being indexed also
    // carries a row's text. That text is of the first row to name the tree, which need not be the
    // row at fault. The trace ends with each pass of the loop, so the texts do not pile up.
    SCOPED_TRACE(shape.what);
    // The check comes first because the arguments of emplace are evaluated before the call:
    // without it calls_of would index the tree again for each row, and emplace would then throw
    // the result away because the key is already there.
    if (!indexed.contains(shape.tree)) indexed.emplace(shape.tree, calls_of(fixtures / shape.tree));
    // A reference, so the maps are not copied for each row. The line above has made sure that the
    // key exists, so at does not throw.
    const Calls& calls = indexed.at(shape.tree);
    // Starts empty and is filled only if both lookups below succeed, so a missing caller and a
    // missing name both end as "no edge".
    std::set<std::string> reached;
    // The key must be built just as the query's first column is: kind, a space, file, a colon,
    // name. For the row "self" it is "calls src/shop/app.py:home"; looking up "url_for" under it
    // gives {"src/shop/app.py:url_for@8"}. For a row about references it is, for instance,
    // "references src/shop/hooks.py:table". find is used because the map is const and a missing
    // key is an ordinary answer here, where at would throw.
    if (const auto caller = calls.find(shape.kind + " " + shape.caller); caller != calls.end())
      if (const auto called = caller->second.find(shape.called); called != caller->second.end())
        reached = called->second;
    // An empty target has to become an empty set: a set built from it directly would hold one
    // empty string and never equal the empty set of a row without edges. With a target the sets
    // must match whole, so if home's url_for also reached src/shop/helpers.py:url_for@5, two
    // elements would stand against one and the row would fail. EXPECT and not ASSERT, so that the
    // remaining rows still run and one pass reports them all.
    EXPECT_EQ(reached, shape.target.empty() ? std::set<std::string>{} : std::set<std::string>{shape.target})
        << shape.tree << " " << shape.caller << " -> " << shape.called;
  }
}

}  // namespace
}  // namespace larkspindle::pipeline
