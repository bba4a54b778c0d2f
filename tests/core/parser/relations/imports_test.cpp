// Import statements of real snippets, per language, against the compiled grammars.
#include "core/parser/relations/imports.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "relations_test_support.hpp"

namespace larkspindle::parser {
namespace {

using std::nullopt;

// Tree-sitter nodes hold byte offsets and no text, so the walk needs the very source the tree was
// parsed from. A null tree gives an empty list.
std::vector<ImportInfo> imports_of(std::string_view language, std::string_view source) {
  const TsTreePtr tree = testing::parse(language, source);
  std::vector<ImportInfo> out;
  if (tree) traverse_for_imports(ts_tree_root_node(tree.get()), source, language, out);
  return out;
}

std::string show(const std::vector<ImportInfo>& imports) {
  std::string s;
  for (const ImportInfo& i : imports)
    s += "(" + i.local_name + ", " + i.module_path + ", " + i.lookup_name.value_or("<none>") + ", " +
         (i.is_wildcard ? "true" : "false") + ") ";
  return s;
}

// Each expected import gives the local name, module path, lookup name and wildcard flag, in that
// order.
struct Case {
  std::string_view language;
  std::string_view source;
  std::vector<ImportInfo> expected;
};

TEST(RelationsImportsTest, EachLanguageYieldsItsImports) {
  // The lookup name is what the module itself calls the thing: "b as c" from "m" binds c and looks
  // up b. Forms differ by language. A PHP group looks up the bare "Post", a single use the full
  // path. Java and Kotlin wildcards bind "*" and drop it from the path, while Rust's binds an
  // empty name and keeps it. A braced Rust list stays one import, named "{fs, io}".
  const Case cases[] = {
      {"c",
       "#include <stdio.h>\n#include \"util.h\"\n",
       {{"stdio.h", "stdio.h", nullopt, false}, {"util.h", "util.h", nullopt, false}}},
      {"c++", "#include <vector>\n", {{"vector", "vector", nullopt, false}}},
      {"go",
       "package m\nimport \"fmt\"\nimport (\n  str \"strings\"\n  \"net/http\"\n)\n",
       // The package clause first: the name the files importing this folder bind.
       {{"m", "", nullopt, false},
        {"fmt", "fmt", "fmt", false},
        {"str", "strings", "strings", false},
        {"http", "net/http", "net/http", false}}},
      {"cuda", "#include \"llmc/layernorm.cuh\"\n", {{"llmc/layernorm.cuh", "llmc/layernorm.cuh", nullopt, false}}},
      {"objc", "#import \"Helpers.h\"\n", {{"Helpers.h", "Helpers.h", nullopt, false}}},
      {"c#",
       "using System.Text;\nusing IO = System.IO;\n",
       {{"Text", "System.Text", "System.Text", false}, {"IO", "System.IO", "System.IO", false}}},
      {"javascript",
       "import util from './lib/util';\nimport {a, b as c} from \"m\";\nimport * as ns from 'n';\nimport "
       "'./side';\nconst fs = require('fs');\n",
       {{"util", "./lib/util", "util", false},
        {"a", "m", "a", false},
        {"c", "m", "b", false},
        {"ns", "n", nullopt, true},
        {"side", "./side", nullopt, false},
        {"fs", "fs", nullopt, false}}},
      // A require binds its variable, or the names its pattern takes; alone, the module's last part.
      {"javascript",
       "const store = require('../lib/store.js');\nconst { save, load: read } = require('./db');\n"
       "require('./polyfill');\n",
       {{"store", "../lib/store.js", nullopt, false},
        {"save", "./db", "save", false},
        {"read", "./db", "load", false},
        {"polyfill", "./polyfill", nullopt, false}}},
      {"php",
       "<?php\nuse App\\Models\\{Post, Tag};\nuse App\\Models\\User;\nuse App\\Http\\Controller as Base;\nrequire_once "
       "'lib/db.php';\n",
       {{"Post", "App\\Models\\Post", "Post", false},
        {"Tag", "App\\Models\\Tag", "Tag", false},
        {"User", "App\\Models\\User", "App\\Models\\User", false},
        {"Base", "App\\Http\\Controller", "App\\Http\\Controller", false},
        {"db.php", "lib/db.php", "lib/db.php", false}}},
      {"rust",
       "use std::io::*;\nuse std::collections::HashMap;\nuse std::{fs, io};\n",
       {{"", "std::io::*", "std::io::*", true},
        {"HashMap", "std::collections::HashMap", "std::collections::HashMap", false},
        {"{fs, io}", "std::{fs, io}", "std::{fs, io}", false}}},
      {"java",
       "import java.util.*;\nimport java.io.File;\n",
       {{"*", "java.util", nullopt, true}, {"File", "java.io.File", nullopt, false}}},
      {"kotlin",
       "import kotlin.math.max\nimport kotlin.io.*\n",
       {{"max", "kotlin.math.max", nullopt, false}, {"*", "kotlin.io", nullopt, true}}},
      {"ruby",
       "require 'json'\nrequire_relative \"lib/helper\"\nload 'x.rb'\n",
       {{"json", "json", "json", false},
        {"helper", "lib/helper", "lib/helper", false},
        {"x.rb", "x.rb", "x.rb", false}}},
      {"dart",
       "import 'package:http/http.dart' as http;\nimport 'dart:io';\n",
       {{"http", "package:http/http.dart", "package:http/http.dart", false}, {"dart:io", "dart:io", "dart:io", false}}},
      {"swift", "import Foundation\n", {{"Foundation", "Foundation", "Foundation", false}}},
      {"python",
       "import os\nimport numpy as np\nfrom os import path as p\nfrom os import *\nfrom os import path, sep\nfrom . "
       "import sib\n",
       {{"os", "os", nullopt, false},
        {"np", "numpy", "numpy", false},
        {"p", "os", "path", false},
        {"*", "os", nullopt, true},
        {"path", "os", "path", false},
        {"sep", "os", "sep", false},
        {"sib", ".", "sib", false}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(imports_of(c.language, c.source)), show(c.expected)) << c.language;
    // A language whose imports stand for other names says so; one whose imports never name a lookup
    // says it cannot.
    const auto renames = [](const ImportInfo& i) { return i.lookup_name && *i.lookup_name != i.local_name; };
    // An import can look up a name without renaming it, as Swift's Foundation does, so this is a
    // weaker test than the one above.
    const auto looks_up = [](const ImportInfo& i) { return i.lookup_name.has_value(); };
    // One renaming import is enough: Python's np for numpy settles it for the language.
    if (std::ranges::any_of(c.expected, renames)) {
      EXPECT_TRUE(imports_can_rename(c.language)) << c.language;
    }
    // Both checks run per row, not per language, so rows of one language must agree. A JavaScript
    // row holding only whole-module requires would demand false here, while the row with "b as c"
    // demands true. A row with lookup names that all equal the local ones meets neither check.
    if (std::ranges::none_of(c.expected, looks_up)) {
      EXPECT_FALSE(imports_can_rename(c.language)) << c.language;
    }
  }
}

// The source holds both an include and an import, so the empty result comes from the language and
// not from a lack of import-like text.
TEST(RelationsImportsTest, UnlistedLanguagesYieldNothing) {
  for (std::string_view language : {"scala"}) {
    EXPECT_TRUE(imports_of(language, "#include <stdio.h>\nimport a.b\n").empty()) << language;
    EXPECT_FALSE(imports_can_rename(language)) << language;
  }
}

// The second require, a sibling of the block's call, shows that stopping at one call does not end
// the walk.
TEST(RelationsImportsTest, RubyCallsAreStopTypes) {
  // The require inside the block sits below another call and is not reached.
  EXPECT_EQ(show(imports_of("ruby", "items.each do |x|\n  require 'inner'\nend\nrequire 'outer'\n")),
            show({{"outer", "outer", "outer", false}}));
}

TEST(RelationsImportsTest, ImportsInsideFunctionsAreFoundButNotBelowDepthFifty) {
  EXPECT_EQ(imports_of("python", "def f():\n    import json\n").size(), 1U);
  // Each "if" adds two levels (the statement and its block).
  const auto nested = [](std::size_t levels) {
    // Python nests by indentation, so each level adds four spaces: nested(2) is "if x:", then "if
    // x:" indented by 4, then the import indented by 8.
    std::string source;
    for (std::size_t i = 0; i < levels; ++i) source += std::string(i * 4, ' ') + "if x:\n";
    return source + std::string(levels * 4, ' ') + "import deep\n";
  };
  // 20 levels put the import about 40 nodes down, within the limit of fifty.
  EXPECT_EQ(imports_of("python", nested(20)).size(), 1U);
  // 30 levels put it about 60 down, past the limit. Only the depth differs from the line above, so
  // the walk's cutoff is what drops the import.
  EXPECT_TRUE(imports_of("python", nested(30)).empty());
}

}  // namespace
}  // namespace larkspindle::parser
