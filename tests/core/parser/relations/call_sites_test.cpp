// The call sites a body's text makes: the name called, what it is called on, the type the body
// states for that receiver; and the facts of a definition's head and a type's bases.
#include "core/parser/relations/call_sites.hpp"

#include <gtest/gtest.h>

#include "core/parser/relations/cross_file.hpp"

namespace larkspindle::parser {
namespace {

using Sites = std::vector<CallSite>;

CallSite bare(std::string name) { return {std::move(name), Receiver::none, {}, {}, false}; }
CallSite on_self(std::string name) { return {std::move(name), Receiver::self, {}, {}, false}; }
CallSite on_super(std::string name) { return {std::move(name), Receiver::super, {}, {}, false}; }
CallSite on(std::string path, std::string name, std::string type = {}) {
  return {std::move(name), Receiver::named, std::move(path), std::move(type), false};
}
CallSite scoped(std::string path, std::string name) {
  return {std::move(name), Receiver::named, std::move(path), {}, true};
}
CallSite on_value(std::string name) { return {std::move(name), Receiver::expression, {}, {}, false}; }

std::string describe(const CallSite& site) {
  static constexpr const char* kinds[] = {"bare", "self", "super", "named", "expression"};
  return std::string(kinds[static_cast<int>(site.receiver)]) + " " + site.path + (site.scoped ? "::" : ".") +
         site.name + (site.receiver_type.empty() ? "" : " : " + site.receiver_type);
}

}  // namespace

void PrintTo(const CallSite& site, std::ostream* out) { *out << describe(site); }

namespace {

std::string describe(const Sites& sites) {
  std::string out;
  for (const CallSite& site : sites) out += describe(site) + "; ";
  return out;
}

// Each body as the cross-file phase reads it: comments and strings stripped first.
TEST(RelationsCallSitesTest, EachSiteIsTheLastNameBeforeItsParenthesisAndWhatItIsCalledOn) {
  struct Case {
    std::string what, language, own_name, body;
    Sites expected;
  };
  const std::vector<Case> cases = {
      {"a receiver is no callee",
       "python",
       "render",
       "def render(doc):\n    return doc.select('p')\n",
       {on("doc", "select")}},
      {"a chain's last name is the one called",
       "python",
       "f",
       "def f():\n    a.b.c()\n    self.repo.save(order)\n",
       {on("a.b", "c"), on("self.repo", "save")}},
      {"the spellings of self and super",
       "java",
       "run",
       "void run() { this.go(); super.stop(); helper(); }",
       {on_self("go"), on_super("stop"), bare("helper")}},
      {"Python's super() and cls",
       "python",
       "make",
       "def make(cls):\n    super().make()\n    cls.build(1)\n",
       {on_super("make"), on_self("build")}},
      {"C++'s arrow and scope",
       "cpp",
       "f",
       "int f() { this->g(); ptr->h(); std::move(x); return Shape::area(); }",
       {on_self("g"), on("ptr", "h"), scoped("std", "move"), scoped("Shape", "area")}},
      {"Rust's module words and Self",
       "rust",
       "f",
       "fn f() { self::util::go(); super::top(); crate::parse::run(); Self::new(); Foo::make(); }",
       {scoped("util", "go"), bare("top"), scoped("parse", "run"), on_self("new"), scoped("Foo", "make")}},
      {"PHP's receivers",
       "php",
       "f",
       "function f() { $this->g(); parent::h(); static::k(); $o->m(); }",
       {on_self("g"), on_super("h"), on_self("k"), on("$o", "m")}},
      {"C#'s base", "c_sharp", "Run", "void Run() { base.Run(); other.Run(); }", {on_super("Run"), on("other", "Run")}},
      {"$ belongs to the name in JavaScript",
       "javascript",
       "save",
       "save() { this.$emit('done'); $(el).hide(); }",
       {on_self("$emit"), bare("$"), on_value("hide")}},
      {"optional chaining and non-null", "kotlin", "f", "fun f() { a?.b(); c!!.d(); }", {on("a", "b"), on("c", "d")}},
      {"a call's result, an index, a literal",
       "python",
       "f",
       "def f():\n    g(x).h()\n    xs[0].k()\n    ' '.join(y)\n",
       {bare("g"), on_value("h"), on_value("k"), on_value("join")}},
      {"a value just constructed is of its type",
       "rust",
       "f",
       "fn f() { Builder::new().build(); }",
       {scoped("Builder", "new"), on("Builder", "build", "Builder")}},
      {"in Java and Python too",
       "java",
       "f",
       "void f() { new Client(1).go(); Path(p).go(); }",
       {bare("Client"), on("Client", "go", "Client"), bare("Path"), on("Path", "go", "Path")}},
      {"definitions inside a body define",
       "python",
       "outer",
       "def outer():\n    def index():\n        return 1\n    class Local(Base):\n        pass\n    return index()\n",
       {bare("index")}},
      {"Kotlin, Go and JavaScript definitions", "kotlin", "f", "fun f() { fun g(x: Int) = x; g(1) }", {bare("g")}},
      {"the entity's own name opens its body once",
       "python",
       "walk",
       "def walk(n):\n    return walk(n - 1)\n",
       {bare("walk")}},
      {"a Go method's head opens its body",
       "go",
       "Start",
       "func (s *Server) Start() { s.listen() }",
       {on("s", "listen", "Server")}},
      {"keywords, builtins and repeats",
       "python",
       "f",
       "def f():\n    if (x): print(len(x))\n    g(1); g (2); g\n(3)\n",
       {bare("g")}},
      {"predeclared functions of the caller's language only",
       "go",
       "f",
       "func f() { append(xs, 1); h.append(2) }",
       {on("h", "append")}},
      {"Kotlin's standard functions",
       "kotlin",
       "f",
       "fun f() { check(x > 0); require(y); run { }; helper() }",
       {bare("helper")}},
      {"a name another language predeclares is a call here",
       "python",
       "f",
       "def f():\n    echo('x')\n    log(1)\n",
       {bare("echo"), bare("log")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Sites found = extract_call_sites(strip_strings_and_comments(c.body), c.own_name, c.language, c.body);
    EXPECT_EQ(found, c.expected) << describe(found);
  }
}

TEST(RelationsCallSitesTest, TheBodyStatesAReceiversType) {
  struct Case {
    std::string what, language, body;
    std::string type;  // of the receiver `c` in c.go()
  };
  const std::vector<Case> cases = {
      {"a constructor call", "python", "def f(app):\n    c = Client(app)\n    c.go()\n", "Client"},
      {"a qualified constructor", "python", "def f():\n    c = models.Client()\n    c.go()\n", "models.Client"},
      {"new", "java", "void f() { var c = new Client(); c.go(); }", "Client"},
      {"a type before the name", "java", "void f(Client c) { c.go(); }", "Client"},
      {"a C++ reference", "cpp", "void f(const Client& c) { c.go(); }", "Client"},
      {"an annotation", "python", "def f(c: Client):\n    c.go()\n", "Client"},
      {"a quoted annotation", "python", "def f(c: \"Client\"):\n    c.go()\n", "Client"},
      {"Optional's argument", "python", "def f(c: t.Optional[Client]):\n    c.go()\n", "Client"},
      {"a union states no one type", "python", "def f(c: t.Union[A, B]):\n    c.go()\n", ""},
      {"Kotlin's val", "kotlin", "fun f() { val c: Client = make(); c.go() }", "Client"},
      {"a Rust borrow", "rust", "fn f(c: &mut Client) { c.go(); }", "Client"},
      {"Go's pointer parameter", "go", "func f(c *Client) { c.go() }", "Client"},
      {"Go's composite literal", "go", "func f() { c := &Client{}; c.go() }", "Client"},
      {"Ruby's new", "ruby", "def f\n  c = Client.new(1)\n  c.go()\nend\n", "Client"},
      {"PHP's typed parameter, its variable's sigil kept", "php", "function f(Client $c) { $c->go(); }", "Client"},
      {"a comparison is no assignment", "python", "def f(c):\n    if c == Client():\n        c.go()\n", ""},
      {"a return is no type", "java", "int f() { return c.go(); }", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Sites found = extract_call_sites(strip_strings_and_comments(c.body), "f", c.language, c.body);
    const auto site = std::ranges::find_if(found, [](const CallSite& s) { return s.name == "go"; });
    // The receiver as written: PHP's keeps its sigil.
    ASSERT_NE(site, found.end()) << describe(found);
    EXPECT_EQ(site->path, c.language == "php" ? "$c" : "c");
    ASSERT_NE(site, found.end()) << describe(found);
    EXPECT_EQ(site->receiver_type, c.type) << describe(*site);
  }
}

TEST(RelationsCallSitesTest, ACalleesTextGivesItsSite) {
  struct Case {
    std::string callee, language;
    std::optional<CallSite> expected;
  };
  for (const Case& c : std::vector<Case>{{"self.repo.save", "python", on("self.repo", "save")},
                                         {"new Client", "java", bare("Client")},
                                         {"vec!", "rust", bare("vec")},
                                         {"make<int>", "cpp", bare("make")},
                                         {"$this->go", "php", on_self("go")},
                                         {"f(x)", "python", std::nullopt},
                                         {"", "python", std::nullopt}}) {
    SCOPED_TRACE(c.callee);
    EXPECT_EQ(read_call_site(c.callee, c.language), c.expected);
  }
}

TEST(RelationsCallSitesTest, DefinitionHeadsNameTheirScopes) {
  using Names = std::vector<std::string>;
  struct Case {
    std::string language, name, body;
    Names scope;
  };
  for (const Case& c : std::vector<Case>{
           {"go", "Start", "func (s *Server) Start() error {", {"Server"}},
           {"go", "Len", "func (byName) Len() int { return 0 }", {"byName"}},
           {"go", "Get", "func (c *pkg.Client) Get() {", {"Client"}},
           {"go", "New", "func New() *Server {", {}},
           {"cpp", "area", "double Shape::area() const {", {"Shape"}},
           {"cpp", "Shape", "Shape::~Shape() {", {"Shape"}},
           {"cpp", "~Shape", "Shape::\n~Shape() {", {"Shape"}},
           {"cpp", "get", "T Box<T>::get() {", {"Box"}},
           {"cpp", "free_fn", "int free_fn() { return a::b(); }", {}},
           // Every scope the head writes, a macro before them, template arguments and a global prefix.
           {"cpp", "clone", "std::shared_ptr<logger> spdlog::async_logger::clone(std::string n) {",
            {"spdlog", "async_logger"}},
           {"cpp", "post_log", "void SPDLOG_INLINE thread_pool::post_log(async_msg &&m) {", {"thread_pool"}},
           {"cpp", "put", "void geo::Box<std::pair<A, B>>::put(T x) {", {"geo", "Box"}},
           {"cpp", "connect", "bool ::net::Server::connect() const {", {"net", "Server"}},
           {"cpp", "operator()", "int Widget::operator()(int x) {", {"Widget"}},
           // The name's first mention in the head may be a parameter's type.
           {"cpp", "Write", "Status DBImpl::Write(const Write& w) {", {"DBImpl"}},
           {"python", "area", "def area(self):", {}}}) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(definition_scope(c.body, c.name, c.language), c.scope);
    EXPECT_EQ(definition_owner(c.body, c.name, c.language), c.scope.empty() ? "" : c.scope.back());
  }
}

TEST(RelationsCallSitesTest, BaseNamesDropKeywordsArgumentsAndTypeArguments) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(base_names("(Base, mixins.Other, metaclass=M)"), (Names{"Base", "mixins.Other"}));
  EXPECT_EQ(base_names("(t.Generic[T], Base)"), (Names{"t.Generic", "Base"}));
  EXPECT_EQ(base_names("extends B with M"), (Names{"B", "M"}));
  EXPECT_EQ(base_names("implements I, J<K>"), (Names{"I", "J"}));
  EXPECT_EQ(base_names(": public Base, private Other"), (Names{"Base", "Other"}));
  EXPECT_EQ(base_names(": Base(x), Runnable"), (Names{"Base", "Runnable"}));
  EXPECT_EQ(base_names("< Animal"), (Names{"Animal"}));
  EXPECT_EQ(base_names(""), Names{});
}

}  // namespace
}  // namespace larkspindle::parser
