// C, C++ and CUDA files read as their readers read them: the macros in front of declarations, the
// conditional groups the grammars cannot read apart, and the names of what they declare.
#include "core/parser/c_family_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/parser/tree_sitter_parser.hpp"

namespace larkspindle::parser {
namespace {

using Texts = std::vector<std::string>;

// One case: a source text and the declarations that parsing it must yield. The suites below write
// their cases as brace lists without field names, so the order of the fields is part of how every
// case is read. A new field belongs at the end with a default value; put in the middle, it would
// shift the values that follow it in all the cases.
struct Shape {
  // Tells in words which layout the source shows, and is what a failing case prints for its
  // parameter. The view owns no text, so it has to refer to characters that outlive the test run;
  // the cases pass string literals, which last as long as the program.
  std::string_view what;
  // Handed to the parser unchanged, and also used by entities_of to choose a file path. It is
  // compared by exact spelling, and the cases here use "c", "cpp", "objc" and "c_sharp".
  std::string_view language;
  // An owning string, so that a case can take a literal or a text shared with another case:
  // kGlibcFunctions is read once as C and once as Objective-C. Keep the line breaks when editing a
  // source, because many cases depend on what stands alone on a line or on where a preprocessor
  // line begins.
  std::string source;
  // The name is the declared one without its scopes, template arguments or inner spaces:
  // thread_pool::post_log gives post_log, formatter<std::tm, Char> gives formatter, and "~ Gadget"
  // gives ~Gadget. A test macro joins its arguments with a dot, so TEST(ServerTest, Start) gives
  // ServerTest.Start. One typedef may add several entries, as ADDRINFOW and PADDRINFOW show. A
  // bare prototype adds none, which is why the GIT_EXTERN functions are missing from their case's
  // list.
  Texts entities;  // "kind name" of the functions, types, namespaces, aliases and macros, in order
  // While this is false, constants are dropped before the comparison, so the case cannot tell
  // whether any were found. Cases set it for one of two reasons: to expect a constant, as for the
  // table PRIV(OP_lengths), listed as "constant OP_lengths", or to show that none appears, as for
  // "int total GUARDED_BY(mu);" and the local "char A = 1;", which must add nothing to the list.
  bool with_constants = false;  // constants too
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of Shape. Without it, a failing case would show its parameter as a dump of the struct's bytes,
// which says nothing about which layout broke.
void PrintTo(const Shape& s, std::ostream* os) { *os << s.what; }

// Constants are left out unless asked for: a C file's tables and globals are beside the point.
Texts entities_of(std::string_view source, std::string_view language, bool with_constants = false) {
  // Created on the first call and kept until the process ends, so all cases that run in one
  // process go through the same parser, whatever their language. A case therefore also relies on
  // earlier parses leaving nothing behind that changes a later result.
  static const auto parser = TreeSitterParser::create();
  // EXPECT is used in this function because a fatal ASSERT ends in a bare return, which does not
  // compile in a function that returns a value. The check runs on every call, not just on the one
  // that creates the parser.
  EXPECT_TRUE(parser);
  // The second choice is reached when the language is not "c": "c_sharp" gives src/X.cs, and the
  // others, here "cpp" and "objc", share the C++ header path. A case for a further language gets
  // the header path too unless a branch is added for it. The path is passed along with the text,
  // and no such file is written here.
  const std::string_view path = language == "c" ? "src/x.c" : language == "c_sharp" ? "src/X.cs" : "src/x.hpp";
  const auto parsed = parser->parse_content(source, language, path);
  // GoogleTest evaluates the streamed message just when the check fails, so error() is not asked
  // of a successful result.
  EXPECT_TRUE(parsed) << parsed.error().message();
  Texts out;
  // Stands in for the return that a fatal check would make, and keeps the loop below from reading
  // a result that is not there. The caller then compares an empty list, and since no expected list
  // in these tests is empty, the comparison fails as well and adds the source text to the parser's
  // message.
  if (!parsed) return out;
  // Entities are kept in the order the parser gives them, which the cases rely on: a struct comes
  // before its member functions, as in "struct limits", "function min". Modules are dropped for
  // every case, and constants unless the caller asked for them. For "static const int LIMIT = 3;"
  // the entry is "constant LIMIT" with the flag set and nothing without it. Kind and name are
  // joined into one string, so a right name under a wrong kind still fails.
  for (const auto& e : parsed->entities)
    if (e.type_name() != "module" && (with_constants || e.type_name() != "constant")) out.push_back(std::string(e.type_name()) + " " + e.name());
  return out;
}

// Carries no state of its own; it ties the parameter type to the suite name that the
// INSTANTIATE_TEST_SUITE_P blocks refer to. Each block adds its cases under its own prefix, so the
// first library macro case runs as LibraryMacros/CFamilyShapeTest.GivesTheDeclarations/0. The
// number is the position in the block's list, so inserting a case renumbers those after it, and a
// test filter that names a number then picks another case.
class CFamilyShapeTest : public ::testing::TestWithParam<Shape> {};

// A function wrapped in a macro call, and one whose type the grammar takes for its name.
const std::string kGlibcFunctions =
    "extern int atoi (const char *__nptr)\n     __THROW __attribute_pure__ __nonnull ((1)) __wur;\n"
    "__extern_inline int\n__NTH (atoi (const char *__nptr))\n{\n  return (int) strtol (__nptr, 0, 10);\n}\n"
    "__fortify_function ssize_t\nrecv (int __fd, void *__buf, size_t __n, int __flags)\n{\n  return 0;\n}\n";

// The one body behind all the parameterized cases: it runs once for each Shape of each block
// below. A new layout needs no new test, just another Shape in the block whose subject it fits, or
// a new block with a prefix not yet used for this suite.
TEST_P(CFamilyShapeTest, GivesTheDeclarations) {
  // GoogleTest keeps the parameter for the whole test, so a reference is enough and the source
  // text is not copied.
  const Shape& s = GetParam();
  // Whole lists are compared, so a missing, extra, repeated, renamed or reordered entry fails the
  // case. That is why many sources end with a plain function such as "after" or "main": if the
  // hard construct before it swallowed the rest of the text, that last entry would be gone. Where
  // two #ifdef branches each begin the same function, one entry is expected, from the first
  // branch: yyinput and not input. The source is streamed because its line layout is hard to see
  // in the escaped literal.
  EXPECT_EQ(entities_of(s.source, s.language, s.with_constants), s.entities) << s.source;
}

// Macro lines and words that a header-only C++ library puts around its declarations.
INSTANTIATE_TEST_SUITE_P(
    LibraryMacros, CFamilyShapeTest,
    ::testing::Values(
        Shape{"a namespace macro on its own line",
              "cpp",
              "#define FMT_BEGIN_NAMESPACE namespace fmt {\nFMT_BEGIN_NAMESPACE\nnamespace detail {\n"
              "template <typename Char> class basic_string_view {\n  const Char* data_;\n};\n}\n"
              "FMT_END_NAMESPACE\n",
              {"macro FMT_BEGIN_NAMESPACE", "namespace detail", "class basic_string_view"}},
        Shape{"an export macro on the line before a class or a template",
              "cpp",
              "FMT_EXPORT\nclass dynamic_arg_list {\n  int n_;\n};\nFMT_EXPORT\n"
              "template <typename Context> class dynamic_format_arg_store {\n  int size_;\n};\n",
              {"class dynamic_arg_list", "class dynamic_format_arg_store"}},
        Shape{"statement macros in front of blocks in a body",
              "cpp",
              "void report(int code) {\n  FMT_TRY {\n    write(code);\n  }\n  FMT_CATCH(...) {}\n}\n"
              "void flush() {}\n",
              {"function report", "function flush"}},
        Shape{"macros around a function's name and after its parameters",
              "cpp",
              "FMT_API void vprint(int fd) FMT_NOEXCEPT {}\n"
              "inline null<> localtime_r FMT_NOMACRO(...) { return null<>(); }\n",
              {"function vprint", "function localtime_r"}},
        Shape{"an export macro between class and the name",
              "cpp",
              "class FMT_API format_error : public std::runtime_error {\n public:\n"
              "  using std::runtime_error::runtime_error;\n};\nclass FMT_API file {\n  int fd_;\n};\n",
              {"class format_error", "class file"}},
        Shape{"a namespace opened by a macro word",
              "cpp",
              "TOML_NAMESPACE_START\n{\n  struct date_time\n  {\n    int offset() const noexcept { return 0; }\n"
              "  };\n}\nTOML_NAMESPACE_END;\n",
              {"struct date_time", "function offset"}},
        Shape{"a word in capitals between a function's name and its parameters",
              "cpp",
              "struct limits {\n  static long min BOOST_PREVENT_MACRO_SUBSTITUTION () { return 0; }\n};\n",
              {"struct limits", "function min"}},
        Shape{"macros after the parameters of members",
              "cpp",
              "class number {\n  number() BOOST_MP_NOEXCEPT_IF(noexcept(B())) {}\n"
              "  number& operator=(const number& e) BOOST_MP_NOEXCEPT_IF(noexcept(B())) { return *this; }\n};\n",
              {"class number", "function number", "function operator="}},
        Shape{"a macro between an enum's name and its body",
              "cpp",
              "namespace align {\nenum type FMT_ENUM_UNDERLYING_TYPE(unsigned char){none, left, right,\n"
              "                                                  numeric};\n}\n",
              {"namespace align", "enum type"}}));

// A specialization is named by its template, however its arguments are laid out.
INSTANTIATE_TEST_SUITE_P(
    Specializations, CFamilyShapeTest,
    ::testing::Values(
        Shape{"a partial specialization",
              "cpp",
              "template <typename Char> struct formatter<std::tm,\n                           Char> {\n"
              "  int spec;\n};\n",
              {"struct formatter"}},
        Shape{"a specialization over a trait",
              "cpp",
              "template <typename T>\nstruct is_contiguous<T,\n   void_t<decltype(T().data())>> : std::true_type {};\n",
              {"struct is_contiguous"}}));

// C++ the grammar cannot read where it stands.
INSTANTIATE_TEST_SUITE_P(
    Members, CFamilyShapeTest,
    ::testing::Values(
        Shape{"conversion operators",
              "cpp",
              "template <class T> class ref {\n public:\n  operator T&() const { return *p; }\n"
              "  explicit operator bool() const { return p; }\n  T* p;\n};\n",
              {"class ref", "function operator T&", "function operator bool"}},
        Shape{"a member function returning a pointer to member",
              "cpp",
              "class Module {\n  static List Module::*getSublistAccess(Global*) { return &Module::list; }\n"
              "  size_t global_size() const { return 0; }\n};\n",
              {"class Module", "function getSublistAccess", "function global_size"}},
        Shape{"a conditional group that splits a parameter",
              "cpp",
              "struct codecvt {\n  int do_length(std::mbstate_t\n#ifdef MBSTATE_CONST\n      const\n#endif\n"
              "      & state, const char* from) const { return 0; }\n  int do_max_length() const { return 4; }\n};\n",
              {"struct codecvt", "function do_length", "function do_max_length"}}));

// C functions in the layouts of a JSON processor's sources, of its generated parser and lexer, and
// of glibc's headers.
INSTANTIATE_TEST_SUITE_P(
    CFunctions, CFamilyShapeTest,
    ::testing::Values(
        Shape{"a switch case whose #ifdef branches hold unbalanced braces, then a macro loop",
              "c",
              "static void dump_term(jv x, int flags) {\n  switch (kind(x)) {\n  case NUMBER: {\n"
              "    if (is_nan(x)) {\n      put(0);\n    } else {\n#ifdef USE_DECNUM\n      if (literal_of(x)) {\n"
              "        put(1);\n      } else {\n#endif\n        put(2);\n      }\n#ifdef USE_DECNUM\n    }\n#endif\n"
              "    break;\n  }\n  case ARRAY: {\n    jv_array_foreach(x, i, elem) {\n      dump_term(elem, flags);\n"
              "    }\n    break;\n  }\n  }\n}\n\nvoid dumpf(jv x, FILE *f) {\n  dump_term(x, 0);\n}\n\n"
              "void dump(jv x) {\n  dumpf(x, stdout);\n}\n",
              {"function dump_term", "function dumpf", "function dump"}},
        Shape{"a table whose entries hold a #define, then functions with tables of their own",
              "c",
              "static const struct cfunction function_list[] = {\n"
              "#define BINOP(name) CFUNC(f_ ## name, \"_\" #name, 3),\n  CFUNC(f_dump, \"tojson\", 1),\n"
              "  CFUNC(f_have_decnum, \"have_literal_numbers\", 1),\n};\nstatic block gen_last_1(void) {\n}\n"
              "static block bind_builtins(block b) {\n  {\n    struct builtin defs[] = {\n    };\n"
              "    for (unsigned i = 0; i < sizeof(defs) / sizeof(defs[0]); i++) {\n    }\n  }\n}\n"
              "static block gen_builtin_list(block builtins) {\n}\n",
              {"function gen_last_1", "function bind_builtins", "function gen_builtin_list"}},
        Shape{"a function whose name stands alone between its type and parameters",
              "c",
              " char *\njvp_dtoa\n (struct dtoa_context* C, double dd, int mode)\n{\n#ifdef ROUNDS\n"
              "\tif (mode > 1) {\n#else\n\tif (mode > 2) {\n#endif\n\t\tmode = 1;\n\t\t}\n\treturn 0;\n}\n"
              "static int after(void) { return 1; }\n",
              {"function jvp_dtoa", "function after"}},
        Shape{"K&R parameters in one branch, a prototype in the other",
              "c",
              "static char *\n#ifdef KR_headers\nrv_alloc(C, i) struct dtoa_context* C; int i;\n#else\n"
              "rv_alloc(struct dtoa_context* C, int i)\n#endif\n{\n\treturn 0;\n}\n",
              {"function rv_alloc"}},
        Shape{"a function after a continued #define holding a comment",
              "c",
              "#define FAIL(loc, msg)  \\\n  do {                  \\\n    report(loc, msg);   \\\n"
              "    /*YYERROR*/;        \\\n  } while (0)\n\nvoid yyerror(YYLTYPE* loc, const char *s) {\n  (*errors)++;\n}\n"
              "int yylex(YYSTYPE* v) { return 0; }\n",
              {"macro FAIL", "function yyerror", "function yylex"}},
        Shape{"#ifdef branches that each begin the function whose body follows",
              "c",
              "#ifdef __cplusplus\n    static int yyinput (yyscan_t yyscanner)\n#else\n"
              "    static int input  (yyscan_t yyscanner)\n#endif\n\n{\n\treturn 0;\n}\n"
              "void yyrestart (FILE * input_file)\n{\n}\n",
              {"function yyinput", "function yyrestart"}},
        Shape{"glibc's wrapped and fortified functions", "c", kGlibcFunctions, {"function atoi", "function recv"}},
        // Objective-C's grammar reads C's functions as C's does, its own rewrite leaving the macros.
        Shape{"glibc's functions in Objective-C", "objc", kGlibcFunctions, {"function atoi", "function recv"}}));

// The macros of test frameworks: a test's closing macro on its own line before the next test's
// opening one, and statement macros that end without a semicolon inside a body.
INSTANTIATE_TEST_SUITE_P(
    TestMacros, CFamilyShapeTest,
    ::testing::Values(
        Shape{"tests opened by a macro call and closed by a macro line",
              "c",
              "TEST_BEGIN(test_a) {\n\texpect_d_eq(1, 1, \"\");\n}\nTEST_END\n\nTEST_BEGIN(test_b) {\n"
              "\texpect_d_eq(2, 2, \"\");\n}\nTEST_END\n\nint\nmain(void) {\n\treturn test(test_a, test_b);\n}\n",
              {"function test_a", "function test_b", "function main"}},
        Shape{"statement macros without a semicolon in bodies",
              "c",
              "void testOne(void)\n{\n    int p[] = {1};\n    EXPECT_ABORT_BEGIN\n    ASSERT_INT_ARRAY(p, p, 1);\n"
              "    VERIFY_FAILS_END\n}\n\nvoid testTwo(void)\n{\n    char A = 1;\n    EXPECT_ABORT_BEGIN\n"
              "    helper(A);\n    VERIFY_FAILS_END\n}\n\nvoid testThree(void)\n{\n    TEST_FAIL();\n}\n",
              {"function testOne", "function testTwo", "function testThree"},
              true}));

// Declarators and their macros: several names of one typedef, a calling convention before a
// function pointer's name, attribute macros after a name or before a pointer, parameters wrapped
// in a macro for old compilers.
INSTANTIATE_TEST_SUITE_P(
    Declarators, CFamilyShapeTest,
    ::testing::Values(
        Shape{"a typedef of several names",
              "c",
              "typedef struct {\n    int ai_flags;\n} ADDRINFOW, *PADDRINFOW;\ntypedef int len_t, size2_t;\n"
              "typedef int (*pfn_close)(int);\n",
              {"type_alias ADDRINFOW", "type_alias PADDRINFOW", "type_alias len_t", "type_alias size2_t",
               "type_alias pfn_close"}},
        Shape{"a calling convention before a function pointer's name",
              "c",
              "typedef BOOL (PASCAL *LPFN_ACCEPTEX)(SOCKET s, LPOVERLAPPED lpOverlapped);\n"
              "typedef UChar (U_CALLCONV *UNESCAPE_CHAR_AT)(int32_t offset, void *context);\n",
              {"type_alias LPFN_ACCEPTEX", "type_alias UNESCAPE_CHAR_AT"}},
        Shape{"attribute macros after a variable's name and before a function's pointer",
              "c",
              "struct counter {\n    int num_done GUARDED_BY(mu);\n};\nint total GUARDED_BY(mu);\n"
              "void JEMALLOC_NOTHROW *je_malloc(size_t size)\n{\n    return 0;\n}\nvoid after(void) {}\n",
              {"struct counter", "function je_malloc", "function after"},
              true},
        Shape{"parameters wrapped in a macro",
              "c",
              "ZEXTERN uLong ZEXPORT adler32 OF((uLong adler, const Bytef *buf, uInt len));\n"
              "ZEXTERN int ZEXPORT inflate OF((z_streamp strm, int flush));\nint f(int x) { return x; }\n",
              {"function f"},
              true}));

// C++ members: out-of-line constructors after a macro, destructors, and the macros of a
// formatting library's classes and conditions.
INSTANTIATE_TEST_SUITE_P(
    CppMembers, CFamilyShapeTest,
    ::testing::Values(
        Shape{"out-of-line constructors after a macro",
              "cpp",
              "INLINE_API logger::logger(const logger &other) : name_(other.name_) {}\n\n"
              "INLINE_API sink::sink(int level) : level_(level) { start(); }\n\n"
              "INLINE_API void logger::flush() {\n    sink_->flush();\n}\n"
              "template <typename T> INLINE_API pool<T>::pool(int n) : n_(n) {}\n",
              {"function logger", "function sink", "function flush", "function pool"}},
        Shape{"destructors in and out of the class",
              "cpp",
              "class Widget {\npublic:\n    Widget() {}\n    ~Widget() {}\n};\nstruct Gadget {\n    virtual ~ Gadget() "
              "{}\n};\n"
              "Widget::~Widget() {}\n",
              {"class Widget", "function Widget", "function ~Widget", "struct Gadget", "function ~Gadget",
               "function ~Widget"}},
        // However many scopes the head writes, and a macro the grammar takes for one, a method
        // defined out of its class is named by its last component.
        Shape{"out-of-line methods behind their scopes",
              "cpp",
              "namespace spdlog {\nvoid SPDLOG_INLINE thread_pool::post_log(async_logger_ptr &&w, const log_msg &m) {\n"
              "  post_async_msg_(async_msg(std::move(w), m));\n}\n"
              "std::shared_ptr<logger> spdlog::async_logger::clone(std::string new_name) {\n  return nullptr;\n}\n}\n"
              "Status DBImpl::Write(const WriteOptions& o, WriteBatch* b) {\n  return Status::OK();\n}\n"
              "bool net::detail::Server::connect(int port) const { return true; }\n"
              "template <typename T> void geo::Box<T>::put(T x) { v = x; }\n"
              "net::Server::~Server() {}\nint a::Widget::operator()(int x) { return x; }\n"
              "X::operator bool() const {\n  return true;\n}\na::Ref::operator T&() const { return v; }\n",
              {"namespace spdlog", "function post_log", "function clone", "function Write", "function connect",
               "function put", "function ~Server", "function operator()", "function operator bool",
               "function operator T&"}},
        Shape{"a visibility macro with arguments between class and the name, and `if` over a macro",
              "cpp",
              "class FMT_SO_VISIBILITY(\"default\") format_error : public std::runtime_error {\n public:\n"
              "  using std::runtime_error::runtime_error;\n};\n"
              "template <typename Context> class basic_format_args {\n public:\n"
              "  FMT_CONSTEXPR basic_format_args() : desc_(0) {}\n  FMT_CONSTEXPR20 void check(int n) {\n"
              "    if FMT_CONSTEXPR20 (n > 0) {\n      desc_ = n;\n    }\n  }\n"
              " private:\n  unsigned long long desc_;\n};\n",
              {"class format_error", "class basic_format_args", "function basic_format_args", "function check"}}));

// Test and benchmark macros define the case they name, called as the test runner calls it; a
// macro wrapping a declarator's name leaves the name to it.
INSTANTIATE_TEST_SUITE_P(
    MacroNamedDeclarations, CFamilyShapeTest,
    ::testing::Values(
        Shape{"GoogleTest and Google Benchmark cases",
              "cpp",
              "TEST_F(UnixSocketTest, PeerPid) {\n  EXPECT_EQ(1, 1);\n}\nTEST(ServerTest, Start) {\n  "
              "EXPECT_TRUE(ok);\n}\n"
              "TEST_P(ParamTest, Works) {}\nTYPED_TEST(TypedTest, Sizes) {}\n"
              "BENCHMARK_F(MyFixture, FooTest)(benchmark::State& st) {\n  for (auto _ : st) {}\n}\n"
              "TEST(StreamableTest, int) { EXPECT_TRUE(ok); }\nvoid Helper(State) {}\n",
              {"function UnixSocketTest.PeerPid", "function ServerTest.Start", "function ParamTest.Works",
               "function TypedTest.Sizes", "function MyFixture.FooTest", "function StreamableTest.int",
               "function Helper"}},
        Shape{"a test named by a macro call, and gmock's actions",
              "cpp",
              "#define SIMD_SUFFIX(name) name##_AVX2\nTEST_F(SimdTest, SIMD_SUFFIX(Add)) {\n  EXPECT_EQ(1, 1);\n}\n"
              "ACTION_P(Plus, n) { return arg0 + n; }\nACTION_P2(Between, lo, hi) { return lo < arg0; }\n"
              "ACTION(Twice) { return arg0 * 2; }\n",
              {"macro SIMD_SUFFIX", "function SimdTest.SIMD_SUFFIX(Add)", "function Plus", "function Between",
               "function Twice"}},
        Shape{"macro calls on lines of their own before the tests of a namespace",
              "cpp",
              "namespace re2 {\n#define CHECK_TYPE(type, value) static_assert(sizeof(type) > value, #type)\n"
              "CHECK_TYPE(int16_t, 0)\nCHECK_TYPE(uint16_t,\n           0)\n"
              "TEST(Int16Test, Parse) {\n  EXPECT_EQ(1, 1);\n}\nTEST(Int16Test, Print) {\n  EXPECT_EQ(2, 2);\n}\n}\n",
              {"namespace re2", "macro CHECK_TYPE", "function Int16Test.Parse", "function Int16Test.Print"}},
        Shape{"a C test macro in a C++ file",
              "cpp",
              "TEST_BEGIN(test_a) {\n\texpect_d_eq(1, 1, \"\");\n}\nTEST_END\n\nint\nmain(void) {\n\treturn 0;\n}\n",
              {"function test_a", "function main"}},
        Shape{"a macro wrapping the name of a callback type, of a function and of a table",
              "c",
              "#define GIT_CALLBACK(name) (*name)\n"
              "typedef int GIT_CALLBACK(git_status_cb)(const char *path, unsigned int flags, void *payload);\n"
              "PCRE2_SPTR PRIV(find_bracket)(PCRE2_SPTR code, BOOL utf, int number)\n{\n  return code;\n}\n"
              "const uint8_t PRIV(OP_lengths)[] = { 1, 2 };\n",
              {"macro GIT_CALLBACK", "type_alias git_status_cb", "function find_bracket", "constant OP_lengths"},
              true},
        Shape{"the standard integer types declared by a header",
              "c",
              "typedef signed char int8_t;\ntypedef unsigned __int64 uint64_t;\ntypedef long ssize_t;\n"
              "typedef int myint_t;\n",
              {"type_alias int8_t", "type_alias uint64_t", "type_alias ssize_t", "type_alias myint_t"}}));

// Statements and declarations the grammars cannot read where they stand, which would take the
// declarations around or after them: a macro given a type, old-style definitions returning a
// pointer, macros between a variable's type and its name, a condition opened by a cast.
INSTANTIATE_TEST_SUITE_P(
    Recovered, CFamilyShapeTest,
    ::testing::Values(
        Shape{"a macro given a type in a body",
              "cpp",
              "static void SaveInstrCountWithoutResume(benchmark::State& state) {\n  int e = 0;\n"
              "  CHECK(e, double, 1);\n  state.Pause();\n}\n"
              "static void SaveInstrCountWithResume(benchmark::State& state) {\n  state.Resume();\n}\n"
              "int main(int argc, char** argv) {\n  return 0;\n}\n",
              {"function SaveInstrCountWithoutResume", "function SaveInstrCountWithResume", "function main"}},
        Shape{"macros given a standard type name, and one a call deeper, in the bodies of a namespace's tests",
              "cpp",
              "namespace YAML {\nTEST(NodeTest, Conversions) {\n  CHECK_TYPE(int16_t, 0);\n"
              "  CHECK_TYPE(WRAP(uint16_t), 0);\n  EXPECT_EQ(1, 1);\n}\n"
              "TEST(Int16Test, Roundtrip) {\n  ASSERT_HEX(size_t, 2bad);\n}\nTEST(Int16Test, Last) {}\n}\n",
              {"namespace YAML", "function NodeTest.Conversions", "function Int16Test.Roundtrip",
               "function Int16Test.Last"}},
        Shape{"old-style definitions returning a pointer",
              "c",
              "static char *okname (error) int error; {\n  return 0;\n}\n"
              "static char **\nsplit (s, sep)\n  char *s;\n  int sep;\n{\n  return 0;\n}\n"
              "int after(void) { return 1; }\n",
              {"function okname", "function split", "function after"}},
        Shape{"macros between a table's type and its name",
              "c",
              "local const z_crc_t FAR crc_table[2] = {\n  0x00000000UL, 0x77073096UL\n};\n"
              "const uch ZLIB_INTERNAL _dist_code[3] = {\n 0,  1,  2\n};\nlocal void make_crc_table(void) {\n}\n",
              {"constant crc_table", "constant _dist_code", "function make_crc_table"},
              true},
        Shape{"a redirecting macro after a prototype's type",
              "c",
              "extern int __REDIRECT (fscanf, (FILE *__restrict __stream, const char *__restrict __format, ...),\n"
              "                       __isoc99_fscanf) __wur;\nint after(void) { return 1; }\n",
              {"function after"},
              true},
        Shape{"a method comparing two functional casts",
              "cpp",
              "template <typename C> class args_view {\n  FMT_CONSTEXPR auto get(int id) const -> arg_t {\n"
              "    if (!packed()) {\n      if (unsigned(id) < unsigned(size())) a = items_[id];\n    }\n"
              "    if (a.kind != detail::kind::none) a.v = values_[id];\n  }\n};\n"
              "class plain_view {\n  int get(int id) const {\n    while (unsigned(id) > unsigned(n)) a = 1;\n"
              "    return 0;\n  }\n};\n",
              {"class args_view", "function get", "class plain_view", "function get"}}));

// A prototype declares a function, whatever words of its type look constant; a pointer to a
// function is a variable.
INSTANTIATE_TEST_SUITE_P(
    Prototypes, CFamilyShapeTest,
    ::testing::Values(
        Shape{"prototypes after an export macro with a const type",
              "c",
              "GIT_EXTERN(const char *) git_remote_name(const git_remote *remote);\n"
              "GIT_EXTERN(int) git_remote_create(git_remote **out, const char *url);\n"
              "const char *const_name(void);\nstatic const handler_fn (*const HANDLER)(int) = 0;\n",
              {"constant HANDLER"},
              true},
        Shape{"member prototypes of a class",
              "cpp",
              "class Status {\n public:\n  explicit operator bool() const;\n  const char* name() const;\n};\n",
              {"class Status"},
              true}));

// Readings that were right stay so: a constructor keeps no macro for a type, an attribute's
// parentheses are no parameters, and a name in capitals after a type is the function's.
INSTANTIATE_TEST_SUITE_P(
    Unchanged, CFamilyShapeTest,
    ::testing::Values(
        Shape{"a macro before a constructor with initializers",
              "cpp",
              "class buffer {\n  FMT_CONSTEXPR buffer(int* p) : ptr_(p) {}\n  int* ptr_;\n};\n",
              {"class buffer", "function buffer"}},
        Shape{"an attribute between the type and the name",
              "c",
              "inline int\n__attribute__((__always_inline__))\n__exchange_and_add(volatile int* mem, int val)\n"
              "{ return *mem + val; }\n",
              {"function __exchange_and_add"}},
        Shape{"functions named in capitals",
              "c",
              "static inline uint32_t ABI_GET_MAJOR_VERSION(uint32_t version)\n{\n    return version >> 16;\n}\n"
              "static int\n#if defined(_MSC_VER)\n__inline\n#endif\nVALGRIND_PRINTF(const char *format, ...)\n{\n"
              "    return 0;\n}\n",
              {"function ABI_GET_MAJOR_VERSION", "function VALGRIND_PRINTF"}}));

// Uses are no declarations.
INSTANTIATE_TEST_SUITE_P(
    Uses, CFamilyShapeTest,
    ::testing::Values(Shape{"__extension__ before an expression",
                            "c",
                            "int g(void) { long long v = __extension__ count; return (int)v; }\n",
                            {"function g"}},
                      Shape{"a calling-convention macro in a function pointer type",
                            "c",
                            "typedef void (APIENTRYP PFNGLCULLFACEPROC) (GLenum mode);\n"
                            "typedef void (APIENTRY *PFNGLFRONTFACEPROC) (GLenum mode);\n",
                            {"type_alias PFNGLCULLFACEPROC", "type_alias PFNGLFRONTFACEPROC"}},
                      Shape{"a macro as the type of a constructor's parameter",
                            "cpp",
                            "class description {\npublic:\n  description(BOOST_RV_REF(description) that) BOOST_NOEXCEPT\n"
                            "  {\n    swap(that);\n  }\n};\n",
                            {"class description", "function description"}},
                      Shape{"C#'s using of a namespace, beside an alias",
                            "c_sharp",
                            "using System;\nusing static System.Math;\nusing Project = PC.MyCompany.Project;\n",
                            {"type_alias Project"}}));

// Macros used at file, namespace or class scope name nothing: macro lines after the last
// declaration of a file or a scope, and declarations that are only a macro call.
TEST(CFamilyShapeTest, MacroUsesAtScopeAreNoEntities) {
  // A header in the usual layout, with macros at each place where no declaration follows them:
  // FMT_END_DETAIL before the brace that closes the namespace, then two macro words and a macro
  // call between that brace and the #endif. FMT_BEGIN_NAMESPACE has no #define in this text,
  // unlike in the first library macro case, so it has to be recognized without one. This is a
  // plain TEST, so it runs once and takes no Shape, although it shares the suite's name.
  const std::string guarded =
      "#ifndef FMT_COLOR_H_\n#define FMT_COLOR_H_\nFMT_BEGIN_NAMESPACE\nnamespace detail {\nvoid f() {}\n"
      "FMT_END_DETAIL\n}\nFMT_MODULE_EXPORT_END\nFMT_GCC_PRAGMA(\"GCC pop_options\")\nFMT_END_NAMESPACE\n\n"
      "#endif  // FMT_COLOR_H_\n";
  // Constants are asked for, so a macro word read as a variable would show up as an extra entry.
  // The include guard is expected because its #define does declare a macro, while the uses of
  // other macros declare nothing. The parentheses around Texts are needed: the preprocessor does
  // not treat braces as grouping, so the commas in the list would otherwise split it into several
  // macro arguments.
  EXPECT_EQ(entities_of(guarded, "cpp", true), (Texts{"macro FMT_COLOR_H_", "namespace detail", "function f"}));
  // The same rule inside a class: two macro calls that end in a semicolon like member
  // declarations, and a macro word without one right before the closing brace. The second call
  // holds "value = true", which looks like a definition but is an argument. LIMIT follows the
  // struct to show that real constants are still reported and that the macro before the brace does
  // not take the next declaration with it.
  const std::string members =
      "struct point {\n  point(int x);\n  FMT_UNCHECKED_ITERATOR(point_base);\n"
      "  BOOST_STATIC_CONSTANT(bool, value = true);\n  POINT_EXTRA_MEMBERS\n};\nstatic const int LIMIT = 3;\n";
  // Neither "value" nor the macro names may appear. The constructor point(int x) is missing as
  // well, because it is declared without a body, like the member prototypes of the class Status
  // above.
  EXPECT_EQ(entities_of(members, "cpp", true), (Texts{"struct point", "constant LIMIT"}));
}

// Calls the rewriting step directly, without a parser, to pin down its exact output. The result is
// empty when there is nothing to blank; otherwise it is the whole text with each blanked byte
// turned into a space. In the last check the macro goes together with its argument list:
// "GUARDED_BY(mutex_)" has 18 characters, and with the space already in front of it 19 spaces
// stand before the semicolon.
TEST(CFamilyParseTextTest, BlanksInPlaceAndOnlyWhatItMust) {
  // No macro stands in this function, so the answer is std::nullopt and not a copy of the source.
  // The two are different results: a version that returned the unchanged text would fail here.
  EXPECT_EQ(c_family_parse_text("int f(void) { return 0; }\n"), std::nullopt);
  // A word in capitals alone on its line before a declarator is the declaration's type.
  EXPECT_EQ(c_family_parse_text("void f(void) {\n  HANDLE\n    h = open_it();\n}\n"), std::nullopt);
  // Puts three macros in different places: alone on a line, in front of a return type, and after a
  // parameter list that runs over two lines. The first line ends in a carriage return and a line
  // feed and the others in a line feed alone, so both kinds of line break have to come through
  // unchanged.
  const std::string source = "FMT_BEGIN_NAMESPACE\r\nFMT_API void f(\n    int a) FMT_NOEXCEPT;\n";
  const auto text = c_family_parse_text(source);
  // Fatal, because the next check dereferences the optional, which is undefined behaviour when it
  // is empty.
  ASSERT_TRUE(text);
  // The expected text counts out as follows: FMT_BEGIN_NAMESPACE leaves 19 spaces, FMT_API and the
  // space after it 8, and the space before FMT_NOEXCEPT with the macro itself 1 + 12 = 13. The
  // word "void" thus starts at 19 + 2 + 8 = 29 in both texts. Because length and line breaks are
  // the same, an offset or line number found in the blanked text points at the same place in the
  // source; removing the macros instead would shift everything after them.
  EXPECT_EQ(*text, "                   \r\n        void f(\n    int a)             ;\n");
  // An attribute macro after an array member's size.
  EXPECT_EQ(c_family_parse_text("class D {\n  Stats stats_[kLevels] GUARDED_BY(mutex_);\n};\n"),
            "class D {\n  Stats stats_[kLevels]                   ;\n};\n");
}

}  // namespace
}  // namespace larkspindle::parser
