// The call sites a file's syntax tree gives its entities, each once, in the order the walk meets
// them (a call before the calls inside it): the name called, what it is called on,
// what the caller's code makes of that receiver, and the names written as values; and the facts
// of a definition's head, a stated type, a type's bases, and the stored form of the sites.
#include "core/parser/relations/call_sites.hpp"

#include <gtest/gtest.h>

#include "core/parser/tree_sitter_parser.hpp"

namespace larkspindle::parser {
namespace {

using Sites = std::vector<CallSite>;

// The builders below all go through this one. A field that is not given keeps its empty or unbound
// value, so an expected site states only what matters, and the comparison still covers the rest.
CallSite site(std::string name, Receiver receiver, std::string path = {}, Head head = Head::unbound,
              std::string type = {}, std::string call = {}) {
  CallSite out;
  out.name = std::move(name);
  out.receiver = receiver;
  out.path = std::move(path);
  out.head = head;
  out.type = std::move(type);
  out.call = std::move(call);
  return out;
}
CallSite bare(std::string name) { return site(std::move(name), Receiver::none); }
CallSite on_self(std::string name) { return site(std::move(name), Receiver::self); }
CallSite on_super(std::string name) { return site(std::move(name), Receiver::super); }
CallSite on(std::string path, std::string name, Head head = Head::unbound, std::string type = {},
            std::string call = {}) {
  return site(std::move(name), Receiver::named, std::move(path), head, std::move(type), std::move(call));
}
// The same fields as a named receiver, plus the mark that the path was written as a scope:
// std::move is scoped, ptr->h is not.
CallSite scoped(std::string path, std::string name) {
  CallSite out = on(std::move(path), std::move(name));
  out.scoped = true;
  return out;
}
// The receiver is an expression with no name to write down, so the path stays empty. What is known
// about it can only stand in the head, the type and the call.
CallSite on_value(std::string name, Head head = Head::unbound, std::string type = {}, std::string call = {}) {
  return site(std::move(name), Receiver::expression, {}, head, std::move(type), std::move(call));
}
// Takes the site by value and returns the changed copy, so the markers can be nested around any
// builder, as in in_lambda(bare("h")).
CallSite reference(CallSite of) {
  of.reference = true;
  return of;
}
CallSite in_lambda(CallSite of) {
  of.in_lambda = true;
  return of;
}

// Writes a site on one line for failure messages. on("doc", "select", Head::local) gives "named
// doc.select local", and on_value("h", Head::returned, "", "g") gives "expression .h returned /g".
std::string describe(const CallSite& site) {
  // Both arrays are indexed by the enumerators' values, so their order has to follow Receiver and
  // Head; an enumerator added without a text here would read past the end.
  static constexpr const char* kReceivers[] = {"bare", "self", "super", "named", "expression"};
  static constexpr const char* kHeads[] = {"", " local", " typed ", " returned "};
  return std::string(site.reference ? "ref " : "") + (site.in_lambda ? "lambda " : "") +
         kReceivers[static_cast<int>(site.receiver)] + " " + site.path + (site.scoped ? "::" : ".") + site.name +
         kHeads[static_cast<int>(site.head)] + site.type + (site.call.empty() ? "" : "/" + site.call);
}

}  // namespace

// GoogleTest finds PrintTo through the namespace of the argument's type. It would not be found
// inside the unnamed namespace, which is why that is closed before this line and opened again
// after it.
void PrintTo(const CallSite& site, std::ostream* out) { *out << describe(site); }

namespace {

std::string describe(const Sites& sites) {
  std::string out;
  for (const CallSite& site : sites) out += describe(site) + "; ";
  return out;
}

// The sites of the first entity named `caller` in `source` parsed as a file of `language`.
Sites sites_of(std::string_view language, std::string_view source, std::string_view caller) {
  // One parser serves all cases; being a function-local static, it is created on the first call.
  static const auto parser = TreeSitterParser::create();
  // The content is given the name "snippet". Cases whose caller is "snippet" read the entity of
  // that name, which holds the sites of code outside any definition.
  const auto parsed = parser->parse_content(source, language, "snippet");
  // ASSERT cannot be used in a function that returns a value, so the failure is recorded here and
  // the next line leaves by hand.
  EXPECT_TRUE(parsed);
  if (!parsed) return {};
  // call_sites runs parallel to entities: the sites at index i belong to the entity at index i.
  // The first entity with the name wins, so a source that repeats the caller's name must put the
  // wanted one first.
  for (std::size_t i = 0; i < parsed->entities.size(); ++i)
    if (parsed->entities[i].name() == caller) return parsed->call_sites.at(i);
  ADD_FAILURE() << "no entity " << caller;
  return {};
}

// The caller is the entity whose sites are compared; sites belonging to other entities of the same
// source are not looked at.
struct Case {
  std::string what, language, caller, source;
  Sites expected;
};

void expect_sites(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole list is compared, order included, so a site that is missing, extra or moved fails
    // the case. An expected list therefore has to name the references next to the calls.
    const Sites found = sites_of(c.language, c.source, c.caller);
    EXPECT_EQ(found, c.expected) << describe(found);
  }
}

TEST(RelationsCallSitesTest, EachSiteIsTheNameACallNodeCallsAndWhatItIsCalledOn) {
  // A dotted receiver gives sites of its own: a.b.c() is a call of c on "a.b" followed by a
  // reference to b on "a". A receiver that is a parameter, such as doc, gives no reference and
  // marks the head as local. Words for the own object or module leave the path: self::util::go()
  // becomes util::go and super::top() a bare top in Rust. Repeats merge, so three spellings of
  // g(...) give one site, and predeclared functions such as print and len drop out, though
  // h.append(2) in Go stays because it is called on a value.
  expect_sites({
      {"a receiver is no callee, and a parameter is a local",
       "python",
       "render",
       "def render(doc):\n    return doc.select('p')\n",
       {on("doc", "select", Head::local)}},
      {"a chain's last name is the one called",
       "python",
       "f",
       "def f(self):\n    a.b.c()\n    self.repo.save(order)\n",
       {on("a.b", "c"), reference(on("a", "b")), on("self.repo", "save"), reference(on_self("repo")),
        reference(bare("order"))}},
      {"the spellings of self and super",
       "java",
       "run",
       "class A extends B { void run() { this.go(); super.stop(); helper(); } }",
       {on_self("go"), on_super("stop"), bare("helper")}},
      {"Python's super() and cls",
       "python",
       "make",
       "class A:\n    def make(cls):\n        super().make()\n        cls.build(1)\n",
       {on_super("make"), on_self("build")}},
      {"C++'s arrow and scope",
       "cpp",
       "f",
       "int S::f() { this->g(); ptr->h(); std::move(x); return Shape::area(); }",
       {on_self("g"), on("ptr", "h"), reference(bare("ptr")), scoped("std", "move"), reference(bare("std")),
        reference(bare("x")), scoped("Shape", "area"), reference(bare("Shape"))}},
      {"Rust's module words and Self",
       "rust",
       "f",
       "fn f() { self::util::go(); super::top(); crate::parse::run(); Self::new(); Foo::make(); }",
       {scoped("util", "go"), reference(bare("util")), bare("top"), scoped("parse", "run"), reference(bare("parse")),
        on_self("new"), scoped("Foo", "make"), reference(bare("Foo"))}},
      {"PHP's receivers",
       "php",
       "f",
       "<?php\nclass A { function f($o) { $this->g(); parent::h(); static::k(); $o->m(); } }\n",
       {on_self("g"), on_super("h"), on_self("k"), on("$o", "m", Head::local)}},
      {"C#'s base",
       "c_sharp",
       "Run",
       "class A : B { void Run() { base.Run(); other.Run(); } }",
       {on_super("Run"), on("other", "Run"), reference(bare("other"))}},
      {"$ belongs to the name in JavaScript",
       "javascript",
       "save",
       "class W { save() { this.$emit('done'); $(el).hide(); } }",
       {on_self("$emit"), on_value("hide", Head::returned, "", "$"), bare("$"), reference(bare("el"))}},
      {"optional chaining and non-null",
       "kotlin",
       "f",
       "fun f() { a?.b(); c!!.d() }",
       {on("a", "b"), reference(bare("a")), on("c", "d"), reference(bare("c"))}},
      {"a call's result, an index, a literal",
       "python",
       "f",
       "def f():\n    g(x).h()\n    xs[0].k()\n    ' '.join(y)\n",
       {on_value("h", Head::returned, "", "g"), bare("g"), reference(bare("x")), on_value("k"), reference(bare("xs")),
        on_value("join"), reference(bare("y"))}},
      {"a value just constructed is of its type",
       "rust",
       "f",
       "fn f() { Builder::new().build(); }",
       {on_value("build", Head::typed, "Builder"), scoped("Builder", "new"), reference(bare("Builder"))}},
      {"in Java, or what its callee returns",
       "java",
       "f",
       "class A { void f() { new Client(1).go(); Path(p).go(); } }",
       {on_value("go", Head::typed, "Client"), bare("Client"), on_value("go", Head::returned, "", "Path"),
        bare("Path")}},
      {"definitions inside a body are no calls",
       "python",
       "outer",
       "def outer():\n    def index():\n        return 1\n    class Local(Base):\n        pass\n    return index()\n",
       {bare("index")}},
      {"the caller's own name is a call of it",
       "python",
       "walk",
       "def walk(n):\n    return walk(n - 1)\n",
       {bare("walk")}},
      {"a Go method's receiver is of its type",
       "go",
       "Start",
       "package p\nfunc (s *Server) Start() { s.listen() }\n",
       {on("s", "listen", Head::typed, "Server")}},
      {"keywords, builtins and repeats",
       "python",
       "f",
       "def f(x):\n    if (x): print(len(x))\n    g(1); g (2); g(\n3)\n",
       {bare("g")}},
      {"predeclared functions of the caller's language only",
       "go",
       "f",
       "package p\nfunc f(h H) { append(xs, 1); h.append(2) }\n",
       {reference(bare("xs")), on("h", "append", Head::typed, "H")}},
      {"Kotlin's standard functions",
       "kotlin",
       "f",
       "fun f() { check(x > 0); require(y); helper() }",
       {bare("helper")}},
      {"a name another language predeclares is a call here",
       "python",
       "f",
       "def f():\n    echo('x')\n    log(1)\n",
       {bare("echo"), bare("log")}},
  });
}

// Text that is no code holds no call, and code inside strings is code.
TEST(RelationsCallSitesTest, NoCommentOrStringIsACall) {
  // Each source holds text that looks like a call to a plain text search. "justify (str,
  // optional)" stands in a docstring, and Some(x), Ok(v) and catch (e) bind names instead of
  // calling. The opposite mistake is covered too: in Python // is a division and a quoted # starts
  // no comment, so scale(n) and helper(1) after them must still be found.
  expect_sites({
      {"a docstring's words",
       "python",
       "print_it",
       "def print_it(x):\n    \"\"\"justify (str, optional): Justify method.\"\"\"\n    return show(x)  # hide(x)\n",
       {bare("show")}},
      {"a call after a floor division or a quoted #",
       "python",
       "half",
       "def half(n):\n    return n // 2 + scale(n), (\"see https://example.org#x\", helper(1))\n",
       {bare("scale"), bare("helper")}},
      {"calls inside an f-string",
       "python",
       "label",
       "def label(n):\n    return f\"{title(n)}: {n}\"\n",
       {bare("title")}},
      {"and a template literal",
       "javascript",
       "label",
       "function label(n) { return `${title(n)}: ${n}`; } // note(n)\n",
       {bare("title")}},
      {"a caught exception",
       "javascript",
       "load",
       "function load() { try { read(); } catch (e) { report(e); } }",
       {bare("read"), bare("report")}},
      {"Rust's patterns and closure parameters",
       "rust",
       "f",
       "fn f(o: Option<u8>) { if let Some(x) = o { use_it(x); } match r { Ok(v) => keep(v), Err(e) => drop_it(e) }\n"
       "  let g = |cx| (cx, 1); }",
       {bare("use_it"), bare("keep"), bare("drop_it")}},
  });
}

// A parameter, a local or a lambda's parameter shadows a function of its name; a call in a lambda
// says so.
TEST(RelationsCallSitesTest, ParametersAndLocalsShadowFunctions) {
  // The fixture case expects an empty list: make_request is the function's own parameter, so
  // calling it says nothing about a function of that name elsewhere. setCount, taken out of an
  // array, and k, the parameter of a lambda, are dropped for the same reason. h() inside the
  // lambda is kept but marked, since it runs when the lambda is called and not when f is.
  expect_sites({
      {"a fixture parameter", "python", "test_it", "def test_it(make_request):\n    return make_request('GET')\n", {}},
      {"a destructured local",
       "javascript",
       "Counter",
       "function Counter() { const [count, setCount] = useState(0); setCount(count + 1); }",
       {bare("useState")}},
      {"a lambda's parameter, and the lambda's own calls",
       "python",
       "f",
       "def f(items):\n    return sorted(items, key=lambda k: k()) or g(lambda: h())\n",
       {bare("sorted"), bare("g"), in_lambda(bare("h"))}},
      {"Kotlin's trailing lambda",
       "kotlin",
       "other",
       "class FlowTest {\n  @Test fun other() { test { awaitItem() } }\n}\n",
       {bare("test"), in_lambda(bare("awaitItem"))}},
  });
}

// A function passed, stored, returned or used as a decorator by name is a reference.
TEST(RelationsCallSitesTest, FunctionsWrittenAsValuesAreReferences) {
  // The argument on_error is a reference, while handlers, a parameter, only serves as a local
  // receiver. In the dictionary the value self.http_exception gives a site and the key
  // HTTPException gives none. Method references keep their receiver: this::helper is on self, and
  // A::other is scoped by A, with A itself as a further reference.
  expect_sites({
      {"a keyword argument, an argument, a dict value",
       "python",
       "setup",
       "def setup(self, handlers):\n    connect(callback=_set_app)\n    handlers.append(on_error)\n"
       "    return {HTTPException: self.http_exception}\n",
       {bare("connect"), reference(bare("_set_app")), on("handlers", "append", Head::local),
        reference(bare("on_error")), reference(on_self("http_exception"))}},
      {"a returned name and a decorator without parentheses",
       "python",
       "outer",
       "def outer():\n    @bp.app_url_defaults\n    def decorator(f):\n        return f\n    return decorator\n",
       {reference(on("bp", "app_url_defaults")), reference(bare("bp")), reference(bare("decorator"))}},
      {"a parameter passed on is no reference", "python", "wrap", "def wrap(f):\n    return run(f)\n", {bare("run")}},
      {"Java's method references",
       "java",
       "run",
       "class A { void run() { go(this::helper); go(A::other); } }",
       {bare("go"), reference(on_self("helper")), reference(scoped("A", "other")), reference(bare("A"))}},
      {"Kotlin's callable references",
       "kotlin",
       "run",
       "fun run() { go(::helper) }",
       {bare("go"), reference(bare("helper"))}},
      {"a C function pointer",
       "c",
       "sort_all",
       "void sort_all(int *a, int n) { qsort(a, n, sizeof(int), compare); }",
       {bare("qsort"), reference(bare("compare"))}},
  });
}

// Marks a name of which only the beginning is known, because the code completes it at run time:
// f"visit_{node.kind}" gives "visit_" with this flag.
CallSite prefix(CallSite of) {
  of.prefix = true;
  return of;
}

// Names the code reads without calling them, or writes as text for a runtime to look up, are
// values too: what they name is used.
TEST(RelationsCallSitesTest, NamesReadOrLookedUpByTextAreReferences) {
  // Literal text counts only where it can be a name. "app.backends.EmailBackend" is split at its
  // last dot into a path and a name, while "not a path" gives nothing. Strings in a class body are
  // taken as names on self. For getattr the first argument decides the receiver: self gives a site
  // on self, while another object gives one on an expression. Ruby's symbols have no stated
  // receiver and are recorded on an expression as well. The parameter on_error in the conditional
  // is a local and is left out, so only the default remains.
  expect_sites({
      {"an attribute read, and the head of a receiver naming no variable",
       "python",
       "f",
       "def f(handler, kind):\n    callback = handler.on_done\n    return kind == Color.RED\n",
       {reference(on("handler", "on_done", Head::local)), reference(on("Color", "RED")), reference(bare("Color"))}},
      {"a value chosen by a conditional",
       "python",
       "__init__",
       "class M:\n    def __init__(self, on_error=None):\n"
       "        self.on_error = on_error if on_error is not None else self.default_on_error\n",
       {reference(on_self("default_on_error"))}},
      {"the types an annotation names",
       "python",
       "Color",
       "class Color:\n    type: Optional[ColorType]\n",
       {reference(bare("Optional")), reference(bare("ColorType"))}},
      {"a class named in a type alias",
       "python",
       "snippet",
       "Renderable = Union[Console, RichCast]\n",
       {reference(bare("Union")), reference(bare("Console")), reference(bare("RichCast"))}},
      {"a class's strings naming its members",
       "python",
       "CheckAdmin",
       "class CheckAdmin:\n    list_display = (\"name\", \"get_status\")\n    ordering = [\"-name\"]\n",
       {reference(on_self("name")), reference(on_self("get_status"))}},
      {"a dotted path naming a module's definition",
       "python",
       "snippet",
       "BACKENDS = [\"app.backends.EmailBackend\", \"not a path\"]\n",
       {reference(scoped("app.backends", "EmailBackend"))}},
      {"getattr's literal prefix, and a whole name",
       "python",
       "visit",
       "def visit(self, node, other):\n    getattr(self, f\"visit_{node.kind}\")(node)\n"
       "    return getattr(other, \"close\")\n",
       {prefix(reference(on_self("visit_"))), reference(on("node", "kind", Head::local)),
        reference(on_value("close"))}},
      {"Ruby's symbols passed to calls",
       "ruby",
       "UsersController",
       "class UsersController < Base\n  before_action :authenticate!, only: [:show]\n  alias_method :greet, "
       ":hello\nend\n",
       {bare("before_action"), reference(on_value("authenticate!")), reference(on_value("show")), bare("alias_method"),
        reference(on_value("greet")), reference(on_value("hello"))}},
      {"send's interpolated prefix",
       "ruby",
       "run",
       "def run(kind)\n  send(\"visit_#{kind}\")\nend\n",
       {prefix(reference(on_self("visit_"))), bare("send")}},
  });
}

// What the caller's code says a receiver is.
TEST(RelationsCallSitesTest, TheCodeStatesWhatAReceiverIs) {
  // Each source calls go() on one receiver inside an entity named f. A case states what the head
  // of that one site must say and ignores the other sites.
  struct Typed {
    std::string what, language, source;
    Head head;
    // For Head::returned the call names the callee whose result the receiver holds, and the type
    // is that of the callee's own receiver: with s: Session and c = s.open(), they are "Session"
    // and "open".
    std::string type, call = "";  // of the receiver of go()
    // The receiver is c in most sources. A case gives the path only where it differs, as for
    // c.router.go() or PHP's $c.
    std::string path = "c";
  };
  // Python writes a constructor and a function call alike, so c = Client(app) is recorded as the
  // result of "Client" and left for a later lookup to settle. Where the syntax is clear, as with
  // new Client() in Java, &Client{} in Go or Client.new in Ruby, the head is typed at once. A loop
  // variable takes the element type of its collection: cs: list[Client] makes c a Client. Where no
  // single type is stated, as with Union[A, B], the receiver remains a plain local; a name that f
  // does not bind stays unbound.
  const std::vector<Typed> cases = {
      {"a constructor call, or a function's result", "python", "def f(app):\n    c = Client(app)\n    c.go()\n",
       Head::returned, "", "Client"},
      {"a qualified callee", "python", "def f():\n    c = models.Client()\n    c.go()\n", Head::returned, "",
       "models.Client"},
      {"a member of a typed receiver", "python", "def f(s: Session):\n    c = s.open()\n    c.go()\n", Head::returned,
       "Session", "open"},
      {"with ... as", "python", "def f():\n    with Session() as c:\n        c.go()\n", Head::returned, "", "Session"},
      {"async with", "python", "async def f(s: Pool):\n    async with s.acquire() as c:\n        c.go()\n",
       Head::returned, "Pool", "acquire"},
      {"a loop over a collection of a stated element type", "python",
       "def f(cs: list[Client]):\n    for c in cs:\n        c.go()\n", Head::typed, "Client"},
      {"the same in Go", "go", "package p\nfunc f(cs []*Client) { for _, c := range cs { c.go() } }\n", Head::typed,
       "Client"},
      {"in Kotlin", "kotlin", "fun f(cs: List<Client>) { for (c in cs) { c.go() } }", Head::typed, "Client"},
      {"and written in a Java loop", "java", "class A { void f(List<X> cs) { for (Client c : cs) { c.go(); } } }",
       Head::typed, "Client"},
      {"an attribute chain of a constructed value", "python", "def f():\n    c = App()\n    c.router.go()\n",
       Head::returned, "", "App", "c.router"},
      {"a value from an outside module", "python", "import re\ndef f():\n    c = re.compile('x')\n    c.go()\n",
       Head::returned, "", "re.compile"},
      {"new", "java", "class A { void f() { var c = new Client(); c.go(); } }", Head::typed, "Client"},
      {"a type before the name", "java", "class A { void f(Client c) { c.go(); } }", Head::typed, "Client"},
      {"a generic type's own name", "java", "class A { void f() { Response<String> c = call.execute(); c.go(); } }",
       Head::typed, "Response"},
      {"a C++ reference", "cpp", "void f(const Client& c) { c.go(); }", Head::typed, "Client"},
      {"a standard container", "cpp", "void f() { std::set<std::string> c; c.go(); }", Head::typed, "std.set"},
      {"an annotation", "python", "def f(c: Client):\n    c.go()\n", Head::typed, "Client"},
      {"a quoted annotation", "python", "def f(c: \"Client\"):\n    c.go()\n", Head::typed, "Client"},
      {"Optional's argument", "python", "def f(c: t.Optional[Client]):\n    c.go()\n", Head::typed, "Client"},
      {"a union states no one type", "python", "def f(c: t.Union[A, B]):\n    c.go()\n", Head::local, ""},
      {"Kotlin's val", "kotlin", "fun f() { val c: Client = make(); c.go() }", Head::typed, "Client"},
      {"a Rust borrow", "rust", "fn f(c: &mut Client) { c.go(); }", Head::typed, "Client"},
      {"a Rust path", "rust", "fn f(c: &mut fmt::Formatter) { c.go(); }", Head::typed, "fmt.Formatter"},
      {"Go's pointer parameter", "go", "package p\nfunc f(c *Client) { c.go() }\n", Head::typed, "Client"},
      {"Go's composite literal", "go", "package p\nfunc f() { c := &Client{}; c.go() }\n", Head::typed, "Client"},
      {"Ruby's new", "ruby", "def f\n  c = Client.new(1)\n  c.go()\nend\n", Head::typed, "Client"},
      {"PHP's typed parameter, its variable's sigil kept", "php", "<?php\nfunction f(Client $c) { $c->go(); }\n",
       Head::typed, "Client", "", "$c"},
      {"a comparison is no assignment", "python", "def f(c):\n    if c == Client():\n        c.go()\n", Head::local,
       ""},
      {"a name the caller does not bind", "java", "class A { int f() { return c.go(); } }", Head::unbound, ""},
  };
  for (const Typed& c : cases) {
    SCOPED_TRACE(c.what);
    const Sites found = sites_of(c.language, c.source, "f");
    // The list also holds constructor calls and references, so the wanted site is picked by its
    // name.
    const auto go = std::ranges::find_if(found, [](const CallSite& s) { return s.name == "go"; });
    // Has to stop the test here, because the lines below dereference the iterator.
    ASSERT_NE(go, found.end()) << describe(found);
    EXPECT_EQ(go->path, c.path) << describe(*go);
    EXPECT_EQ(go->head, c.head) << describe(*go);
    // Compares the field that carries the answer for the given head: the callee for a returned
    // value, the type otherwise.
    EXPECT_EQ(go->head == Head::returned ? go->call : go->type, c.head == Head::returned ? c.call : c.type)
        << describe(*go);
    // A returned value has a second part to check, the type of the callee's receiver. It is empty
    // where the callee was called on nothing typed, as in c = Client(app).
    if (c.head == Head::returned) {
      EXPECT_EQ(go->type, c.type) << describe(*go);
    }
  }
}

TEST(RelationsCallSitesTest, StatedTypesNameOneTypeAndTheElementsOfACollection) {
  // The text is what stands in the source, with whatever introduces it, such as ": " or "-> ". The
  // expected value holds the type's name, then the element type of a collection, then a flag that
  // is set for Any.
  struct Case {
    std::string text, language;
    StatedType expected;
  };
  // Wrappers that stand for their content give the inner type: Optional[Client],
  // unique_ptr<Widget> and Box<dyn Handler> name Client, Widget and Handler. Collections keep
  // their own name beside the element, so list[Client] gives "list" and "Client", and arrays or
  // slices are called "[]". References, const, lifetimes and annotations fall away, and :: becomes
  // a dot. "Client | None" still names one type, but "A | B" does not and gives an empty result,
  // like auto and var, which state nothing.
  for (const Case& c : std::vector<Case>{
           {"Client", "python", {"Client", ""}},
           {": Client", "typescript", {"Client", ""}},
           {"-> TestClient", "python", {"TestClient", ""}},
           {"\"Flask\"", "python", {"Flask", ""}},
           {"t.Optional[Client]", "python", {"Client", ""}},
           {"Client | None", "python", {"Client", ""}},
           {"A | B", "python", {}},
           {"list[Client]", "python", {"list", "Client"}},
           {"Sequence[\"Client\"]", "python", {"Sequence", "Client"}},
           {"const std::set<std::string>&", "cpp", {"std.set", "std.string"}},
           {"std::vector<Item>", "cpp", {"std.vector", "Item"}},
           {"std::unique_ptr<Widget>", "cpp", {"Widget", ""}},
           {"*pkg.Router", "go", {"pkg.Router", ""}},
           {"[]*Client", "go", {"[]", "Client"}},
           {"&mut fmt::Formatter<'_>", "rust", {"fmt.Formatter", ""}},
           {"Box<dyn Handler>", "rust", {"Handler", ""}},
           {"Vec<Client>", "rust", {"Vec", "Client"}},
           {"Client[]", "java", {"[]", "Client"}},
           {"@Nullable Request", "java", {"Request", ""}},
           {"List<Client>?", "kotlin", {"List", "Client"}},
           {"[Client]", "swift", {"[]", "Client"}},
           {"auto", "cpp", {}},
           {"var", "java", {}},
           {"Any", "python", {"", "", true}},  // no one type, and none of the tree's
           {"t.Optional[t.Any]", "python", {"", "", true}},
           {"(int, int)", "rust", {}},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(stated_type(c.text, c.language), c.expected);
  }
}

TEST(RelationsCallSitesTest, StoredSitesReadBackAsTheyWere) {
  // Fills the path, the type and the call and, with the lines below, sets three flags, so that
  // losing one of them in the stored form breaks the comparison.
  CallSite full = on("app.router", "add_route", Head::returned, "App", "make");
  full.scoped = true;
  full.reference = true;
  full.in_lambda = true;
  // The list runs from a site with hardly anything set to the full one. The quote and the
  // backslash in the type have to be escaped in JSON and come back unchanged.
  const Sites first = {bare("a"), on("self.x", "y"), on_value("z", Head::typed, "Q\"uote\\d"), full};
  const Sites second = {in_lambda(bare("b"))};
  const std::vector<EntitySites> entities = {{"id-1", first}, {"id-2", second}};
  const std::string json = sites_to_json(entities);
  const auto back = sites_from_json(json);
  ASSERT_TRUE(back) << json;
  // Has to hold before the two entries are read by index below.
  ASSERT_EQ(back->size(), 2U);
  // Compares the id together with its sites, so sites stored under the wrong entity, or entities
  // read back in another order, are noticed.
  EXPECT_EQ((*back)[0], (std::pair<std::string, Sites>{"id-1", first}));
  EXPECT_EQ((*back)[1], (std::pair<std::string, Sites>{"id-2", second}));
  // Input that does not have the stored shape gives no result at all instead of a partial one:
  // here the outermost value is an array, where the stored form is an object keyed by entity id.
  EXPECT_FALSE(sites_from_json("[]"));
  // The shape is right down to the site, but a number stands where the name belongs.
  EXPECT_FALSE(sites_from_json("{\"id\": [[1]]}"));
  // This site does start with a name; it is the values after it that have to be refused.
  EXPECT_FALSE(sites_from_json("{\"id\": [[\"a\", 9, \"\"]]}"));
}

TEST(RelationsCallSitesTest, ACalleesTextGivesItsSite) {
  // The callee is the text in front of a call's argument list. An empty expected value means that
  // the text names no callee.
  struct Case {
    std::string callee, language;
    std::optional<CallSite> expected;
  };
  // The last name is the one called and what stands before it is the receiver: "self.repo.save"
  // calls save on "self.repo". In "make(x).run" the receiver is itself a call, so it becomes the
  // head, returned by make. Decoration goes: new, the ! of a Rust macro and the type arguments of
  // make<int>. "f(x)" ends in its arguments, so it is a finished call and not a callee.
  for (const Case& c : std::vector<Case>{{"self.repo.save", "python", on("self.repo", "save")},
                                         {"make(x).run", "python", on_value("run", Head::returned, "", "make")},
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

// The callee path a receiver's head keeps reads back as the site its text made.
TEST(RelationsCallSitesTest, ACalleePathGivesTheSiteItsTextGave) {
  // The path is the dotted form a site keeps in its call field, such as "re.compile", without the
  // source text it came from.
  struct Case {
    std::string path, language;
    std::optional<CallSite> expected;
  };
  // The language decides which words are special. "base.make" is a call on the parent class in C#,
  // but in Java base is an ordinary name and remains the receiver's path.
  for (const Case& c : std::vector<Case>{{"make", "python", bare("make")},
                                         {"re.compile", "python", on("re", "compile")},
                                         {"a.b.get", "python", on("a.b", "get")},
                                         {"self.make", "python", on_self("make")},
                                         {"this.make", "java", on_self("make")},
                                         {"super.make", "java", on_super("make")},
                                         {"base.make", "c_sharp", on_super("make")},
                                         {"base.make", "java", on("base", "make")},
                                         {"", "python", std::nullopt}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(call_of_path(c.path, c.language), c.expected);
    if (c.expected) {
      // Ties the two readers together: for these paths, reading the stored form and reading the
      // same characters as source text must give equal sites, so a change to one has to be made in
      // the other.
      EXPECT_EQ(call_of_path(c.path, c.language), read_call_site(c.path, c.language));
    }
  }
}

TEST(RelationsCallSitesTest, DefinitionHeadsNameTheirScopes) {
  using Names = std::vector<std::string>;
  // The body is the beginning of the definition as written, and the name is the one to look for in
  // it. The scope lists the enclosing names from the outermost to the innermost, and is empty for
  // a free function.
  struct Case {
    std::string language, name, body;
    Names scope;
  };
  // For Go the scope comes from the receiver, without its variable, its star and its package: (c
  // *pkg.Client) gives "Client". For C++ it is the path written directly before the defined name.
  // In "std::shared_ptr<logger> spdlog::async_logger::clone(" the std belongs to the return type,
  // so the scope is spdlog and async_logger. Template arguments are dropped even when they hold
  // commas or nested brackets, and a scope found in the body, as in a::b(), does not count.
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
           // Or the type it returns: a scope before that is none of the method's.
           {"cpp", "string", "std::string Reader::string() const {", {"Reader"}},
           {"cpp", "vector", "std::vector<int> vector() {", {}},
           {"cpp", "swap", "template <> void std::swap<Box>(Box& a, Box& b) {", {"std"}},
           {"python", "area", "def area(self):", {}}}) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(definition_scope(c.body, c.name, c.language), c.scope);
    // The owner is the innermost scope alone, the last of the list, or an empty string where the
    // definition has none.
    EXPECT_EQ(definition_owner(c.body, c.name, c.language), c.scope.empty() ? "" : c.scope.back());
  }
}

TEST(RelationsCallSitesTest, BaseNamesDropKeywordsArgumentsAndTypeArguments) {
  using Names = std::vector<std::string>;
  // The function is not told the language, so one reading has to fit the spelling of them all.
  // Here the parentheses go, a dotted name stays whole, and metaclass=M is dropped because a
  // keyword argument is not a base.
  EXPECT_EQ(base_names("(Base, mixins.Other, metaclass=M)"), (Names{"Base", "mixins.Other"}));
  // The type argument T is no base either, and its brackets must not hide the base that follows.
  EXPECT_EQ(base_names("(t.Generic[T], Base)"), (Names{"t.Generic", "Base"}));
  // The words between the clauses vanish and the names of both clauses end up in one list, in the
  // order written.
  EXPECT_EQ(base_names("extends B with M"), (Names{"B", "M"}));
  EXPECT_EQ(base_names("implements I, J<K>"), (Names{"I", "J"}));
  // The access words in front of C++ bases are not part of the names.
  EXPECT_EQ(base_names(": public Base, private Other"), (Names{"Base", "Other"}));
  // Arguments passed to a base's constructor are removed, so x does not show up as a base.
  EXPECT_EQ(base_names(": Base(x), Runnable"), (Names{"Base", "Runnable"}));
  EXPECT_EQ(base_names("< Animal"), (Names{"Animal"}));
  // A type without bases gives an empty list, not a list with one empty name.
  EXPECT_EQ(base_names(""), Names{});
}

}  // namespace
}  // namespace larkspindle::parser
