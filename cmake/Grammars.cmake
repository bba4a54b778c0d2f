# The tree-sitter runtime and the grammars (src/core/model/language_tables.hpp counts them),
# compiled from the npm packages into one static library. Every grammar listed here must be
# present: a build never silently drops one.
# GraphQL's parser is generated at set-up (third_party/generated/graphql); when set-up could not
# generate it, the registry reports GraphQL as unavailable (LARKSPINDLE_HAVE_GRAPHQL=0).
set(TS_LIB ${NODE_MODULES}/tree-sitter/vendor/tree-sitter/lib)
larkspindle_require_file(${TS_LIB}/src/lib.c "tree-sitter runtime (npm tree-sitter)")

# name | grammar source folder (relative to node_modules)
set(LARKSPINDLE_GRAMMARS
  "javascript|tree-sitter-javascript/src"
  "typescript|tree-sitter-typescript/typescript/src"
  "tsx|tree-sitter-typescript/tsx/src"
  "python|tree-sitter-python/src"
  "rust|tree-sitter-rust/src"
  "java|tree-sitter-java/src"
  "c|tree-sitter-c/src"
  "cpp|tree-sitter-cpp/src"
  "c_sharp|tree-sitter-c-sharp/src"
  "ruby|tree-sitter-ruby/src"
  "php|tree-sitter-php/php/src"
  "swift|tree-sitter-swift/src"
  "kotlin|@tree-sitter-grammars/tree-sitter-kotlin/src"
  "scala|tree-sitter-scala/src"
  "dart|tree-sitter-dart/src"
  "bash|tree-sitter-bash/src"
  "html|tree-sitter-html/src"
  "sql|@derekstride/tree-sitter-sql/src"
  "solidity|tree-sitter-solidity/src"
  "fsharp|tree-sitter-fsharp/fsharp/src"
  "go|tree-sitter-go/src"
  "objc|tree-sitter-objc/src"
  "cuda|tree-sitter-cuda/src"
  "svelte|@tree-sitter-grammars/tree-sitter-svelte/src"
  "vue|tree-sitter-vue/src"
  "vb_dotnet|tree-sitter-vb-dotnet/src")

add_library(larkspindle_grammars STATIC ${TS_LIB}/src/lib.c)
target_include_directories(larkspindle_grammars SYSTEM PUBLIC ${TS_LIB}/include)
target_include_directories(larkspindle_grammars PRIVATE ${TS_LIB}/src)
set_target_properties(larkspindle_grammars PROPERTIES POSITION_INDEPENDENT_CODE OFF)
# Generated grammar code is third-party: build it optimised and quiet whatever the build type.
set(grammar_flags -O2 -w)
target_compile_options(larkspindle_grammars PRIVATE ${grammar_flags})

function(larkspindle_add_grammar name dir)
  larkspindle_require_file(${dir}/parser.c "tree-sitter grammar '${name}'")
  set(files ${dir}/parser.c)
  foreach(scanner scanner.c scanner.cc)
    if(EXISTS ${dir}/${scanner})
      list(APPEND files ${dir}/${scanner})
    endif()
  endforeach()
  # Each grammar gets its own include path: the grammars ship different tree_sitter/parser.h copies.
  set_source_files_properties(${files} PROPERTIES INCLUDE_DIRECTORIES ${dir} COMPILE_OPTIONS "${grammar_flags}")
  target_sources(larkspindle_grammars PRIVATE ${files})
endfunction()

foreach(entry ${LARKSPINDLE_GRAMMARS})
  string(REPLACE "|" ";" parts ${entry})
  list(GET parts 0 name)
  list(GET parts 1 dir)
  larkspindle_add_grammar(${name} ${NODE_MODULES}/${dir})
endforeach()

# Vue's scanner includes a private copy of the old HTML scanner, whose exported names would clash
# with the HTML grammar's own scanner: give the copy names of its own.
set(vue_html_renames "")
foreach(fn create destroy scan serialize deserialize)
  list(APPEND vue_html_renames tree_sitter_html_external_scanner_${fn}=tree_sitter_vue_html_external_scanner_${fn})
endforeach()
set_property(SOURCE ${NODE_MODULES}/tree-sitter-vue/src/scanner.cc APPEND PROPERTY COMPILE_DEFINITIONS ${vue_html_renames})

# tree-sitter-swift 0.7.1's scanner allocates its state as calloc(0, size): a forced include mends it.
set_property(SOURCE ${NODE_MODULES}/tree-sitter-swift/src/scanner.c APPEND PROPERTY COMPILE_OPTIONS
             -include ${CMAKE_SOURCE_DIR}/cmake/grammar-fixes/swift_scanner_calloc.h)
# tree-sitter-sql's scanner is mended where it lies, by third_party/patches/ (scripts/setup-deps.sh).

set(GRAPHQL_SRC ${LARKSPINDLE_THIRD_PARTY}/generated/graphql/src)
if(EXISTS ${GRAPHQL_SRC}/parser.c)
  larkspindle_add_grammar(graphql ${GRAPHQL_SRC})
  target_compile_definitions(larkspindle_grammars PUBLIC LARKSPINDLE_HAVE_GRAPHQL=1)
else()
  message(WARNING "GraphQL parser not generated (scripts/setup-deps.sh step 4); GraphQL stays unsupported")
  target_compile_definitions(larkspindle_grammars PUBLIC LARKSPINDLE_HAVE_GRAPHQL=0)
endif()
