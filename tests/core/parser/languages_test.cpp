// File names to language names: the tables, the detection order and the language sets.
#include "core/parser/languages.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <set>
#include <vector>

#include "core/model/language_tables.hpp"

namespace larkspindle::parser {
namespace {

// Follows a file name on its way to a language, from the lookup tables up to the choice between C
// and C++ for a header. The table tests check single keys, and the detection tests then run whole
// paths, with the file's text where the name leaves doubt, through detect_language. Headers get a
// further step: their own text decides if it can, and otherwise the language of the tree, which
// header_language_of_tree works out from the extensions around them. The last test checks the sets
// that sort detected languages into prose and simple files.
TEST(LanguageTableTest, HoldsTheFixedNumberOfExtensionsAndFileNamesWithoutDuplicates) {
  EXPECT_EQ(extension_table().size(), model::kExtensionCount);
  EXPECT_EQ(file_name_table().size(), model::kFileNameCount);
  // insert reports false in its second member when the key is already there, which is how a
  // duplicate shows.
  std::set<std::string_view> keys;
  for (const auto& entry : extension_table()) EXPECT_TRUE(keys.insert(entry.key).second) << entry.key;
  // Emptied between the tables, so a key may occur once in each of them; only a repeat within one
  // table is an error.
  keys.clear();
  for (const auto& entry : file_name_table()) EXPECT_TRUE(keys.insert(entry.key).second) << entry.key;
  // "m" is left out of the table on purpose of this check: the extension alone does not settle the
  // language, and detection has to look at the file's name or text.
  EXPECT_FALSE(extension_to_language("m"));
  // Each stored key must be reachable through the lookup, which ignores case; a key stored in a
  // form the lookup never produces would fail here.
  for (const auto& entry : extension_table()) EXPECT_EQ(extension_to_language(entry.key), entry.language);
}

TEST(LanguageTableTest, LookupsIgnoreCaseAndMatchWholeNames) {
  EXPECT_EQ(extension_to_language("JSX"), "javascript");
  EXPECT_EQ(extension_to_language("Rs"), "rust");
  EXPECT_EQ(filename_to_language("GNUmakefile"), "make");
  // Neither a longer name that begins with a known one nor a name with a leading dot matches; the
  // bare "gitignore" is detected in the cases below.
  EXPECT_FALSE(filename_to_language("makefile.am"));
  EXPECT_FALSE(filename_to_language(".gitignore"));
  EXPECT_FALSE(extension_to_language(""));
}

// Each row fills either language or error, and the loop reads an empty language as an expected
// failure.
struct DetectionCase {
  std::string_view path;
  std::string_view text;
  std::string_view language;  // empty when detection fails
  std::string_view error;     // the failure's message
};

TEST(LanguageDetectionTest, FollowsTheDetectionOrder) {
  // The marker starts at byte 4100, past the first 4096 bytes that are searched, so this file must
  // stay undetected although it contains the marker.
  const std::string late_marker = std::string(4100, ' ') + "#import <Foundation/Foundation.h>\n";
  // The rows pin several rules at once. Only the last extension counts ("archive.tar.gz" fails on
  // gz), and a message keeps the extension's spelling (XYZ). The prefixes test_, example_ and
  // sample_ come off a file name in that order and may repeat, so "sample_test_Makefile" fails
  // because test_ is no longer looked for after sample_. "notes." has an extension, an empty one,
  // and so fails differently from a name without a dot. The rule for ".m" is case-sensitive, so
  // "main.M" fails even with the marker in its text.
  const DetectionCase cases[] = {
      {"src/App.JSX", "", "javascript", ""},
      {"lib.RS", "", "rust", ""},
      {"a/b/archive.tar.gz", "", "", "Language not supported: gz"},
      {"Makefile", "", "make", ""},
      {"GNUmakefile", "", "make", ""},
      {"Dockerfile", "", "dockerfile", ""},
      {"Gemfile", "", "ruby", ""},
      {"Procfile", "", "yaml", ""},
      {"test_Makefile", "", "make", ""},
      {"example_example_Gemfile", "", "ruby", ""},
      {"sample_Procfile", "", "yaml", ""},
      {"test_test_example_sample_Makefile", "", "make", ""},
      {"sample_test_Makefile", "", "", "Could not detect file extension"},
      {".gitignore", "", "", "Could not detect file extension"},
      {"gitignore", "", "gitignore", ""},
      {"Dockerfile.dev", "", "", "Language not supported: dev"},
      {"CMakeLists.txt", "", "", "Language not supported: txt"},
      {"notes.", "", "", "Language not supported: "},
      {"Weird.PY", "", "python", ""},
      {"Thing.XYZ", "", "", "Language not supported: XYZ"},
      {"ObjCBridge.m", "", "objc", ""},
      {"objective_utils.m", "", "objc", ""},
      {"main.m", "#import <Foundation/Foundation.h>\n", "objc", ""},
      {"main.m", "@interface A\n@end\n", "objc", ""},
      {"main.m", "function x = f()\nend\n", "", "Language not supported: m"},
      {"main.m", late_marker, "", "Language not supported: m"},
      {"main.M", "#import <Foundation/Foundation.h>\n", "", "Language not supported: M"},
      {"go.mod", "", "gomod", ""},
      {"go.sum", "", "gosum", ""},
      {"README.md", "", "markdown", ""},
      {"", "", "", "Could not detect file extension"},
      {"dir/..", "", "", "Could not detect file extension"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    const auto detected = detect_language(c.path, c.text);
    if (c.language.empty()) {
      ASSERT_FALSE(detected) << *detected;
      EXPECT_EQ(detected.error().message(), c.error);
    } else {
      ASSERT_TRUE(detected) << detected.error().message();
      EXPECT_EQ(*detected, c.language);
    }
  }
}

TEST(LanguageDetectionTest, ObjcMarkerWindowDoesNotSplitACharacter) {
  // "é" occupies bytes 4095 and 4096; the marker right after it lies outside the window.
  const std::string text = std::string(4095, ' ') + "\xC3\xA9" + "#import";
  EXPECT_FALSE(detect_language("main.m", text));
  // 4089 spaces and the 7 characters of the marker make exactly 4096 bytes, so a marker ending on
  // the window's last byte still counts.
  EXPECT_EQ(detect_language("main.m", std::string(4089, ' ') + "#import"), "objc");
}

// A header's own text decides first; a text that decides neither way takes the tree's language.
TEST(LanguageDetectionTest, HeadersAreCppOrCAsTheirTextOrElseTheirTreeSays) {
  struct Case {
    std::string_view what, text;
    std::string_view by_text;  // empty when the text decides neither way
  };
  // Objective-C outranks C++ when both appear. Code under a __cplusplus condition does not make a
  // header C++, and together with extern "C" it marks the header as C, unless C++ also stands
  // outside the condition, as in the row with class Widget. Comments, literals and macro bodies
  // decide nothing.
  const Case cases[] = {
      {"class", "class Widget {\n  int x;\n};\n", "cpp"},
      {"namespace", "#pragma once\nnamespace fmt {\nint f();\n}\n", "cpp"},
      {"template", "template <typename T> T max_of(T a, T b);\n", "cpp"},
      {"access section", "struct S {\n private:\n  int x;\n};\n", "cpp"},
      {"scope operator", "inline int v() { return ::count(); }\n", "cpp"},
      {"plain C", "#ifndef P_H\n#define P_H\nstruct point { int x, y; };\nint area(struct point *p);\n#endif\n", ""},
      {"C++ only in comments and literals",
       "/* class Foo */\n// namespace bar\nstatic const char *s = \"a::b\";\nchar c = ':';\n", ""},
      {"C linkage for C++ users, C++ only under __cplusplus",
       "#ifdef __cplusplus\nextern \"C\" {\n#endif\nint f(void);\n#if defined(__cplusplus) && X\n"
       "template <class T> struct wrap;\n#else\nstruct wrap;\n#endif\n#ifdef __cplusplus\n}\n#endif\n",
       "c"},
      {"C linkage, then a class", "#ifdef __cplusplus\nextern  \"C\" {\n#endif\nclass Widget;\n", "cpp"},
      {"__cplusplus without C linkage", "#if __cplusplus >= 201703L\n#define NODISCARD [[nodiscard]]\n#endif\n", ""},
      {"C++ only in a macro", "#define CALL(x) \\\n  ns::x()\nint f(void);\n", ""},
      {"class as a C name", "int class;\nstruct class *p;\nint public = 1;\n", ""},
      {"C23 attribute", "[[gnu::unused]] static int x;\n", ""},
      {"Objective-C interface",
       "#import <Foundation/Foundation.h>\nNS_ASSUME_NONNULL_BEGIN\n@interface Thing : NSObject\n"
       "@property (readonly, nonatomic, strong) NSURL *baseURL;\n- (instancetype)initWithBaseURL:(NSURL *)url;\n"
       "@end\nNS_ASSUME_NONNULL_END\n",
       "objc"},
      {"Objective-C protocol after a forward class", "@class Session;\n@protocol Delegate\n- (void)done;\n@end\n",
       "objc"},
      {"an #import line", "#import \"Base.h\"\nint f(void);\n", "objc"},
      {"Objective-C++: Objective-C wins", "namespace detail { int f(); }\n@interface Bridge : NSObject\n@end\n", "objc"},
      {"Objective-C words only in comments and literals",
       "/** @interface see @end, @protocol */\nstatic const char *s = \"@implementation\";\nint f(void);\n", ""},
  };
  for (const auto& c : cases) {
    // Running each text in both trees separates the two sources of an answer: a deciding text
    // gives the same language twice, an undecided one changes with the tree.
    for (const std::string_view tree : {"c", "cpp"}) {
      SCOPED_TRACE(fmt::format("{} in a {} tree", c.what, tree));
      const auto detected = detect_language_in_tree("include/lib.h", c.text, tree);
      ASSERT_TRUE(detected);
      EXPECT_EQ(detected->name, c.by_text.empty() ? tree : c.by_text);
      // from_tree tells callers that the answer is borrowed: "plain C" gives cpp with from_tree
      // set in a cpp tree, while "class" gives cpp with it unset in either tree.
      EXPECT_EQ(detected->from_tree, c.by_text.empty());
      EXPECT_EQ(detect_language_in_tree("include/LIB.H", c.text, tree)->name, detected->name);
      // Only headers are in doubt.
      EXPECT_EQ(detect_language_in_tree("src/lib.c", c.text, tree)->name, "c");
      // The extension settles a .c file, so the tree is not credited even when it agrees.
      EXPECT_FALSE(detect_language_in_tree("src/lib.c", c.text, tree)->from_tree);
    }
    // A file on its own is in a C tree.
    EXPECT_EQ(detect_language("include/lib.h", c.text), c.by_text.empty() ? "c" : c.by_text) << c.what;
  }
}

// Headers are C++ in a tree of C++ sources without a C source, C in any other.
TEST(LanguageDetectionTest, TheTreesSourcesGiveItsHeadersTheirLanguage) {
  struct Case {
    std::vector<std::string_view> extensions;
    std::string_view headers;
  };
  // An .hpp counts as evidence of C++ although it is a header itself, whereas .h says nothing. The
  // third row has no header at all and still gets an answer.
  const Case cases[] = {
      {{"h", "cpp"}, "cpp"},
      {{"hpp", "h", "md"}, "cpp"},
      {{"cc", "cxx", "py"}, "cpp"},
      {{"h", "c"}, "c"},
      {{"cpp", "h", "c"}, "c"},  // mixed
      {{"h"}, "c"},              // headers alone
      {{"cu", "mm", "h"}, "c"},  // CUDA and Objective-C++ are no C++ sources
      {{}, "c"},
  };
  for (const auto& c : cases) {
    // Entries are made in memory and no file is created; the extension is passed separately and
    // without its dot.
    std::vector<processing::FileEntry> files;
    for (const auto extension : c.extensions)
      files.push_back({fmt::format("/t/f.{}", extension), std::string(extension), 1, 1});
    EXPECT_EQ(header_language_of_tree(files), c.headers) << fmt::format("{}", fmt::join(c.extensions, " "));
  }
}

// A header by its extension, whatever its case; a source file (".m" of Objective-C among them) or a
// folder named like a header is none.
TEST(LanguageDetectionTest, HeadersAreTheRegistrysHeaderExtensions) {
  // Only the part after the last dot counts, so "a.b.Hpp" is a header.
  for (const std::string_view header : {"a.h", "src/a.hpp", "kernels/a.cuh", "A.H", "a.b.Hpp"})
    EXPECT_TRUE(is_header_file(header)) << header;
  // In "src.h/a" the dot belongs to the folder; the file itself has no extension.
  for (const std::string_view source :
       {"a.c", "a.cc", "a.cpp", "a.cxx", "a.cu", "a.m", "a.mm", "a.cl", "src.h/a", "Makefile", "a.py", ""})
    EXPECT_FALSE(is_header_file(source)) << source;
}

// The byte 0xFF never occurs in valid UTF-8. A name holding it fails the file name lookup, but
// detect_language can still use the extension when that part is valid. "Make\xff" has no extension
// to fall back to and ends with the usual message.
TEST(LanguageDetectionTest, NonUtf8NamesFallBackToAValidExtension) {
  EXPECT_EQ(detect_language("bad\xff name.py", ""), "python");
  EXPECT_FALSE(detect_language_from_filename("bad\xff name.py"));
  const auto stem_only = detect_language("Make\xff", "");
  ASSERT_FALSE(stem_only);
  EXPECT_EQ(stem_only.error().message(), "Could not detect file extension");
}

// Markdown is in both sets, so code that treats prose separately must ask is_prose_language first,
// or markdown is taken for a simple file.
TEST(LanguageSetsTest, ProseComesBeforeSimpleFiles) {
  EXPECT_TRUE(is_prose_language("markdown"));
  EXPECT_TRUE(is_simple_file_language("markdown"));
  for (const std::string_view simple :
       {"json", "yaml", "toml", "xml", "css", "scss", "cmake", "make", "dockerfile", "gitignore", "ini"}) {
    EXPECT_TRUE(is_simple_file_language(simple)) << simple;
    EXPECT_FALSE(is_prose_language(simple)) << simple;
  }
  // Having no grammar is not enough to be a simple file, as gomod shows, and unlike the extension
  // lookup these sets respect case.
  for (const std::string_view other : {"python", "gomod", "Markdown", "JSON"}) {
    EXPECT_FALSE(is_simple_file_language(other)) << other;
    EXPECT_FALSE(is_prose_language(other)) << other;
  }
}

}  // namespace
}  // namespace larkspindle::parser
