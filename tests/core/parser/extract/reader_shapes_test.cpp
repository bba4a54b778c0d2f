// Shapes of real files in which a language's own reader sees declarations: each row is a small
// file, detected by its name and read by the parser front, and the entities it must give as
// "kind name first-last line".
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/parser/languages.hpp"
#include "core/parser/tree_sitter_parser.hpp"

namespace larkspindle::parser {
namespace {

using Texts = std::vector<std::string>;

struct Shape {
  std::string_view file;
  std::string source;
  Texts entities;
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.file << ":\n" << s.source; }

Texts entities_of(std::string_view file, const std::string& source) {
  const auto language = detect_language(std::string(file), source);
  EXPECT_TRUE(language) << file;
  if (!language) return {};
  const auto parser = TreeSitterParser::create();
  const auto parsed = parser->parse_content(source, *language, std::string(file));
  EXPECT_TRUE(parsed) << parsed.error().message();
  Texts out;
  if (!parsed) return out;
  for (const auto& e : parsed->entities)
    out.push_back(fmt::format("{} {} {}-{}", e.type_name(), e.name(), e.location().start_line, e.location().end_line));
  return out;
}

class ReaderShapeTest : public ::testing::TestWithParam<Shape> {};

TEST_P(ReaderShapeTest, GivesTheDeclarationsItsReaderSees) {
  EXPECT_EQ(entities_of(GetParam().file, GetParam().source), GetParam().entities);
}

INSTANTIATE_TEST_SUITE_P(
    ObjectiveC, ReaderShapeTest,
    ::testing::Values(
        // A header is read as Objective-C; a region macro line is no constant, nor is a property.
        Shape{"Thing.h",
              "#import <Foundation/Foundation.h>\nNS_ASSUME_NONNULL_BEGIN\n@interface Thing : NSObject\n"
              "@property (readonly, nonatomic, strong) NSURL *baseURL;\n"
              "- (instancetype)initWithBaseURL:(NSURL *)url;\n@end\nNS_ASSUME_NONNULL_END\n",
              {"class Thing 3-6", "function initWithBaseURL 5-5"}},
        Shape{"Session.h",
              "@class Task;\n@protocol SessionDelegate <NSObject>\n- (void)session:(id)s didFinish:(Task *)t;\n"
              "@end\n",
              {"class Task 1-1", "interface SessionDelegate 2-4", "function session 3-3"}},
        // A project's availability macro after a selector reads as the one it wraps.
        Shape{"Delegate.m",
              "#import \"Delegate.h\"\n@implementation Delegate\n"
              "- (void)session:(NSURLSession *)s didFinish:(Metrics *)m AF_API_AVAILABLE(ios(10), macosx(10.12)) {\n"
              "    self.metrics = m;\n}\n"
              "- (void)go:(NSURL *)url key:(NSString *)k {\n    if (url) {\n        return;\n"
              "    } else if ([k isEqualToString:NSStringFromSelector(@selector(state))]) {\n        return;\n    }\n}\n"
              "@end\n",
              {"class Delegate 2-13", "function session 3-5", "function go 6-12"}},
        Shape{"Delegate.h",
              "typedef void (^DoneBlock)(NSURLSession *session) AF_API_AVAILABLE(ios(10), macosx(10.12));\n"
              "@interface Delegate : NSObject\n"
              "@property (nonatomic, strong) NSURLSessionTaskMetrics *metrics AF_API_AVAILABLE(ios(10));\n"
              "- (void)go;\n@end\n",
              {"type_alias DoneBlock 1-1", "class Delegate 2-5", "function go 4-4"}},
        // NS_ENUM declares an enum of the name it is given.
        Shape{"State.h",
              "#import <Foundation/Foundation.h>\ntypedef NS_ENUM(NSInteger, AFState) {\n    AFStateIdle,\n"
              "    AFStateBusy,\n};\n",
              {"enum AFState 2-5"}},
        Shape{"Config.m",
              "#import \"Config.h\"\n@implementation NSURLSessionConfiguration (AFAdditions)\n"
              "+ (void)load {\n    [self swizzle];\n}\n@end\n",
              {"class NSURLSessionConfiguration 2-6", "function load 3-5"}},
        // A macro on the line before a class or protocol belongs to it.
        Shape{"Viewer.h",
              "#import <UIKit/UIKit.h>\n\nNS_SWIFT_UI_ACTOR\n@interface Viewer : NSObject\n- (void)show;\n@end\n\n"
              "NS_SWIFT_NONISOLATED\n@protocol Source <NSObject>\n- (void)load;\n@end\n",
              {"class Viewer 4-6", "function show 5-5", "interface Source 9-11", "function load 10-10"}},
        // An availability macro the grammar does not know, after a method's selectors.
        Shape{"ImageCache.h",
              "#import <Foundation/Foundation.h>\n\n@protocol ImageCache <NSObject>\n"
              "- (void)queryKey:(nullable NSString *)key\n         options:(NSUInteger)options\n"
              "      completion:(nullable id)block API_DEPRECATED_WITH_REPLACEMENT(\"queryKey:options:\", "
              "macos(10.10, 10.10), ios(8.0, 8.0));\n"
              "- (void)removeKey:(nullable NSString *)key NS_REFINED_FOR_SWIFT;\n@end\n\n"
              "@interface Cache : NSObject <ImageCache>\n- (void)clear;\n@end\n",
              {"interface ImageCache 3-8", "function queryKey 4-6", "function removeKey 7-7", "class Cache 10-12",
               "function clear 11-11"}}));

// A component's scripts are read at their lines of the .vue file, as TypeScript when they say so;
// the template's elements stay components.
INSTANTIATE_TEST_SUITE_P(
    Vue, ReaderShapeTest,
    ::testing::Values(
        Shape{"Counter.vue",
              "<script setup lang=\"ts\">\ninterface Props { n: number }\nfunction increment() {}\n</script>\n"
              "<template><div><button/></div></template>\n",
              {"component Counter 1-5", "module Counter 1-4", "component Counter 5-5", "component Counter 5-5",
               "component Counter 5-5", "interface Props 2-2", "function increment 3-3"}},
        Shape{"Panel.vue",
              "<template>\n  <p>{{ n }}</p>\n</template>\n\n<script>\nclass Store {}\nexport default {\n"
              "  methods: {\n    reset() {}\n  },\n};\n</script>\n\n<script lang=\"tsx\">\n"
              "enum Mode { A, B }\n</script>\n<style>\n.a { color: red; }\n</style>\n",
              {"component Panel 1-19", "component Panel 1-3", "component Panel 2-2", "module Panel 5-12",
               "module Panel 14-16", "class Store 6-6", "function reset 9-9", "enum Mode 15-15"}},
        // A component's options are its declarations, however it is defined; the callbacks its
        // setup passes to calls are none.
        Shape{"Comp.vue",
              "<script>\nimport { defineComponent, watch } from 'vue';\nexport default defineComponent({\n"
              "  setup() {\n    watch(count, { handler(v) { log(v); } });\n    return {};\n  },\n"
              "  computed: {\n    double() {\n      return 2;\n    },\n  },\n"
              "  methods: {\n    increment: function () {\n      this.count++;\n    },\n  },\n});\n</script>\n",
              {"component Comp 1-19", "module Comp 1-19", "function setup 4-7", "function double 9-11",
               "function increment 14-16"}}));

// Conditional compilation inside a type, and a constructor line the grammar does not expect, keep
// the type and its span.
INSTANTIATE_TEST_SUITE_P(
    Swift, ReaderShapeTest,
    ::testing::Values(
        // A protocol's requirements are functions and constants named by their identifiers.
        Shape{"Configurable.swift",
              "protocol Configurable {\n    var configuration: Int { get }\n"
              "    func configure(with value: Int) -> Bool\n}\n",
              {"interface Configurable 1-4", "constant configuration 2-2", "function configure 3-3"}},
        Shape{"Box.swift",
              "class Box {\n    func a() {}\n    #if DEBUG\n    func debugOnly() {}\n    #endif\n}\n",
              {"class Box 1-6", "function a 2-2", "function debugOnly 4-4"}},
        Shape{"Box.swift",
              "class Box {\n    #if os(iOS)\n    func touch() {}\n    #elseif os(macOS)\n    func click() {}\n"
              "    #else\n    func other() {}\n    #endif\n    func a() {}\n}\nstruct After {}\n",
              {"class Box 1-10", "function touch 3-3", "function click 5-5", "function other 7-7", "function a 9-9",
               "class After 11-11"}}));

INSTANTIATE_TEST_SUITE_P(
    Kotlin, ReaderShapeTest,
    ::testing::Values(
        Shape{"Annotations.kt",
              "@Target(FUNCTION) annotation class A1\nannotation class Plain\n"
              "class Reader {\n  companion object {\n    val STATE_END_OF_JSON: ByteString = EMPTY\n  }\n}\n",
              {"class A1 1-1", "class Plain 2-2", "class Reader 3-7", "class Companion 4-6",
               "constant STATE_END_OF_JSON 5-5"}},
        // A companion object is named as the language names it, Companion unless it
        // says otherwise.
        Shape{"Logger.kt",
              "class Logger(val tag: String) {\n  companion object {\n    fun withTag(t: String) = Logger(t)\n"
              "  }\n}\nclass Named {\n  companion object Factory {\n    fun make() = Named()\n  }\n}\n",
              {"class Logger 1-5", "class Companion 2-4", "function withTag 3-3", "class Named 6-10",
               "class Factory 7-9", "function make 8-8"}},
        Shape{"JsonReader.kt",
              "sealed class JsonReader {\n  fun a() {}\n  class Options\n  private constructor(\n"
              "    internal val strings: Array<out String>,\n  ) {\n"
              "    fun strings(): List<String> = strings.toList()\n  }\n  enum class Token { A, B }\n}\n",
              {"class JsonReader 1-10", "function a 2-2", "class Options 3-8", "function strings 7-7",
               "class Token 9-9", "enum A 9-9", "enum B 9-9"}},
        Shape{"Buffer.kt",
              "class Buffer {\n  class Segment\n  constructor(val size: Int) {\n    fun free() {}\n  }\n"
              "  fun read() {}\n}\n",
              {"class Buffer 1-7", "class Segment 2-5", "function free 4-4", "function read 6-6"}},
        // An annotated getter ends no class.
        Shape{"Sized.kt",
              "class A {\n  val size\n    @JvmName(\"size\")\n    get() = getSize()\n  fun getSize() = 1\n"
              "  fun after() = 2\n}\n",
              {"class A 1-7", "constant size 2-4", "function getSize 5-5", "function after 6-6"}},
        // Keywords may name variables, and such a name is no word of its
        // declaration (`var final` is no constant); annotations at the top level
        // before a modifier the grammar also reads as a name, or two of them, keep
        // the class.
        Shape{"Reader.kt",
              "class Reader {\n  private var final = false\n  fun read() {\n    while (!final) {\n"
              "      final = true\n    }\n  }\n  fun close() {}\n}\n\nfun write(base: Path) {\n"
              "  val by = base / \"by\"\n  by.writeUtf8(\"x\")\n}\n\n"
              "@OptIn(ExperimentalTypeInference::class)\nactual class CRC32 {\n  actual fun update(b: Int) {}\n}\n"
              "@Serializable @SerialName(\"p\")\nclass Point {\n  fun x() = 0\n}\n",
              {"class Reader 1-9", "function read 3-7", "function close 8-8", "function write 11-14",
               "class CRC32 17-19", "function update 18-18", "class Point 21-23", "function x 22-22"}}));

// Functions assigned to members are named after the member, as those a variable holds are named
// after it; JSX attributes named by a keyword, methods named by one, and functions under a key.
INSTANTIATE_TEST_SUITE_P(
    JavaScript, ReaderShapeTest,
    ::testing::Values(
        Shape{"index.js",
              "Obj.install = function (Vue) {\n  Vue.component(Obj.name, Obj);\n};\n"
              "Message.close = function () {\n  return 1;\n};\nmodule.exports.helper = function () {};\n"
              "exports.other = () => 1;\napp.handle = function handle() {};\nlist[0] = function () {};\n",
              {"module index 1-10", "function install 1-3", "function close 4-6", "function helper 7-7",
               "function other 8-8", "function handle 9-9"}},
        Shape{"render.js",
              "export function render(h) {\n  const ele = [];\n  ele.push(<span class=\"a\"></span>);\n"
              "  ele.push(<label for=\"b\">B</label>);\n  return ele;\n}\nexport function after() {}\n",
              {"module render 1-7", "function render 1-6", "function after 7-7"}},
        Shape{"Icon.vue",
              "<script>\nexport default {\n  props: {\n    size: {\n      type: Number,\n      default() {\n"
              "        return 1;\n      }\n    }\n  },\n  watch: {\n    value: {\n"
              "      handler: function (val) {\n        this.v = val;\n      }\n    }\n  },\n  methods: {\n"
              "    renderIcon() {\n      return <i class=\"icon\"></i>;\n    },\n    next() {\n      return 2;\n"
              "    }\n  }\n};\n</script>\n",
              {"component Icon 1-27", "module Icon 1-27", "function default 6-8", "function handler 13-15",
               "function renderIcon 19-21", "function next 22-24"}},
        Shape{"generators.js",
              "export function* gen() {\n  yield 1;\n}\nexport async function* agen() {}\n"
              "const pages = function* () {}\nclass Tree {\n  *items() {}\n}\n",
              {"module generators 1-8", "function gen 1-3", "function agen 4-4", "function pages 5-5", "class Tree 6-8",
               "function items 7-7"}},
        // The functions of an object literal passed to a call are the call's, however deep in the
        // literal: only a literal that stands for itself holds declarations.
        Shape{"useTodos.ts",
              "export function useTodos() {\n  return useQuery({\n    queryKey: ['todos'],\n"
              "    queryFn: () => fetchTodos(),\n    select(data) {\n      return data.items;\n    },\n"
              "    onError: function (e) {},\n    retry: [{ when: () => true }],\n  });\n}\n"
              "new Worker({ onMessage() {} });\nexport const api = {\n  list() {},\n  get: (id) => id,\n};\n",
              {"module useTodos 1-16", "function useTodos 1-11", "constant api 13-16", "function list 14-14",
               "function get 15-15"}}));

// Every `const` at the top of a module is an entity, named by its declarator: a function when
// it holds one, however wrapped, else a constant, one for each name a destructuring pattern
// binds. `let` and locals are none.
INSTANTIATE_TEST_SUITE_P(
    Constants, ReaderShapeTest,
    ::testing::Values(
        Shape{"vanilla.ts",
              "export const create = (<T>(createState: T) => createState) as Create\n"
              "export const createStore = ((createState) => createState) as CreateStore\n"
              "export const persist = persistImpl as unknown as Persist\n"
              "export const EMPTY_OBJ: { readonly [key: string]: any } = {}\n"
              "export const isArray = Array.isArray\n"
              "export const camelize = cacheStringFunction((str: string) => str)\n"
              "export const checked = ((x: number) => x) satisfies Fn\n"
              "export const asserted = ((x: number) => x)!\nexport const cast = <Fn>((x: number) => x)\n"
              "export const a = 1, b = 2\nexport let counter = 0\nconst { x, y } = point\n"
              "function f() {\n  const local = 1\n  return local\n}\n",
              {"module vanilla 1-16", "function create 1-1", "function createStore 2-2", "constant persist 3-3",
               "constant EMPTY_OBJ 4-4", "constant isArray 5-5", "constant camelize 6-6", "function checked 7-7",
               "function asserted 8-8", "function cast 9-9", "constant a 10-10", "constant b 10-10", "constant x 12-12",
               "constant y 12-12", "function f 13-16"}},
        Shape{"route.ts",
              "export const { GET, POST } = makeHandlers()\nexport const [first, second] = pair()\n"
              "const { a: renamed, b = 2, inner: { deep }, ...rest } = obj\nlet { mutable } = obj\n",
              {"module route 1-4", "constant GET 1-1", "constant POST 1-1", "constant first 2-2", "constant second 2-2",
               "constant renamed 3-3", "constant b 3-3", "constant deep 3-3", "constant rest 3-3"}},
        Shape{"shared.js",
              "export const EMPTY_ARR = Object.freeze([])\nexport const NOOP = () => {}\n"
              "export const hasOwn = (val, key) => hasOwnProperty.call(val, key)\n"
              "const cacheStringFunction = (fn) => fn\nexport const hyphenate = cacheStringFunction((str) => str)\n",
              {"module shared 1-5", "constant EMPTY_ARR 1-1", "function NOOP 2-2", "function hasOwn 3-3",
               "function cacheStringFunction 4-4", "constant hyphenate 5-5"}}));

// An assignment annotated as a type alias declares one, as a `type` statement does.
INSTANTIATE_TEST_SUITE_P(
    Python, ReaderShapeTest,
    ::testing::Values(Shape{
        "aliases.py",
        "from typing import TypeAlias\nimport typing\n\nVector: TypeAlias = list[float]\n"
        "Matrix: typing.TypeAlias = \"list[Vector]\"\ncount: int = 0\ntype Pair = tuple[int, int]\n",
        {"module aliases 1-7", "type_alias Vector 4-4", "type_alias Matrix 5-5", "type_alias Pair 7-7"}}));

// A macro defined on one line ends on it, however the grammar ends its node.
INSTANTIATE_TEST_SUITE_P(
    C, ReaderShapeTest,
    ::testing::Values(Shape{"zconf.h",
                            "#define local static\n#define ZEXPORT\n#define MAX(a, b) \\\n  ((a) > (b) ? (a) : (b))\n"
                            "int f(void);\n",
                            {"macro local 1-1", "macro ZEXPORT 2-2", "macro MAX 3-4"}}));

INSTANTIATE_TEST_SUITE_P(
    CSharp, ReaderShapeTest,
    ::testing::Values(Shape{"Outcome.cs",
                            "public struct Outcome\n{\n    public static implicit operator Outcome(int x) => new Outcome();\n"
                            "    public static bool operator ==(Outcome a, Outcome b) => true;\n"
                            "    public static bool operator !=(Outcome a, Outcome b) => false;\n    public void Done() {}\n}\n",
                            {"struct Outcome 1-7", "function operator Outcome 3-3", "function operator == 4-4",
                             "function operator != 5-5", "function Done 6-6"}},
                      Shape{"ConverterTests.cs",
                            "namespace Shapes.Tests\n{\n    public class ConverterTests\n    {\n"
                            "        public string Name(Kind kind)\n        {\n            return kind switch\n"
                            "            {\n#if NET6_0_OR_GREATER\n                Kind.Square => \"square\",\n#else\n"
                            "                Kind.Square => \"box\",\n#endif\n                _ => \"\",\n            };\n"
                            "        }\n\n#if NET6_0_OR_GREATER\n        [Fact]\n        public void Modern() { }\n#endif\n"
                            "    }\n}\n",
                            {"namespace Shapes.Tests 1-23", "class ConverterTests 3-22", "function Name 5-16",
                             "function Modern 19-20"}}));

// An access word is no part of a name; the last `let` of a file with a return type is a function.
INSTANTIATE_TEST_SUITE_P(
    FSharp, ReaderShapeTest,
    ::testing::Values(Shape{"Range.fs",
                            "module Range\n\ntype internal RangeBoundary =\n    | Inclusive of int\n"
                            "    | Exclusive of int\n\nlet a1 (a: int) = a\n\nlet a2 (a: int) : int = a\n",
                            {"class RangeBoundary 3-5", "function a1 7-7", "function a2 9-9"}}));

// A method may be named by a keyword; `class << obj` declares no class.
INSTANTIATE_TEST_SUITE_P(
    Ruby, ReaderShapeTest,
    ::testing::Values(Shape{"router.rb",
                            "class Router\n  def self.for(app)\n    new(app)\n  end\n\n  def self.if\n  end\n\n"
                            "  class << app_body\n    def call(env)\n    end\n  end\nend\n",
                            {"class Router 1-13", "function for 2-4", "function if 6-7", "function call 10-11"}}));

// Only an assignment that stands alone is a constant of the script.
INSTANTIATE_TEST_SUITE_P(
    Bash, ReaderShapeTest,
    ::testing::Values(Shape{"install.sh",
                            "NVM_LTS=argon nvm_ls_remote\nwhile IFS= read -r line; do\n  echo \"$line\"\ndone\n"
                            "MAX=3\nexport PREFIX=/usr\n",
                            {"constant MAX 5-5", "constant PREFIX 6-6"}}));

// Dart 3's class modifiers.
INSTANTIATE_TEST_SUITE_P(
    Dart, ReaderShapeTest,
    ::testing::Values(
        Shape{"events.dart",
              "sealed class CounterEvent {}\nfinal class Increment extends CounterEvent {}\nclass After { void n() {} }\n",
              {"class CounterEvent 1-1", "class Increment 2-2", "class After 3-3", "function n 3-3"}},
        Shape{"modifiers.dart",
              "base class Base {}\ninterface class Port {}\nabstract interface class Sink {}\nmixin class Both {}\n"
              "abstract base class Shape {}\n",
              {"class Base 1-1", "class Port 2-2", "class Sink 3-3", "class Both 4-4", "class Shape 5-5"}}));

}  // namespace
}  // namespace larkspindle::parser
