# Libraries from Debian and binaries from the npm packages under third_party/.
# scripts/setup-deps.sh installs all of them; a missing one stops the configure step by name.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(CLI11 REQUIRED)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(LibArchive REQUIRED)
find_package(TBB REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(Boost 1.74 REQUIRED COMPONENTS filesystem)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(ONIG REQUIRED IMPORTED_TARGET oniguruma)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
pkg_check_modules(JEMALLOC REQUIRED IMPORTED_TARGET jemalloc)
find_path(DATE_INCLUDE_DIR date/date.h REQUIRED)
find_path(DTL_INCLUDE_DIR dtl/dtl.hpp REQUIRED)

# Libraries Debian also ships as a static archive are linked from it: every shared library costs each
# process, at every start, its mapping, relocation and symbol look-ups (bench/indexing.py times the
# start beside sqlite3's). The imported targets keep their compile flags; only what the linker takes
# changes. `needs` follow the archive on the link line.
function(larkspindle_link_static target archive)
  string(MAKE_C_IDENTIFIER "LARKSPINDLE_STATIC_${archive}" var)
  find_library(${var} NAMES ${archive} REQUIRED)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${${var}};${ARGN}")
    return()
  endif()
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${${var}})
  get_target_property(configs ${target} IMPORTED_CONFIGURATIONS)
  if(configs)
    foreach(config IN LISTS configs)
      set_target_properties(${target} PROPERTIES IMPORTED_LOCATION_${config} ${${var}})
    endforeach()
  endif()
  set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${ARGN})
endfunction()
larkspindle_link_static(SQLite::SQLite3 libsqlite3.a m z ${CMAKE_DL_LIBS} Threads::Threads)
larkspindle_link_static(PkgConfig::RE2 libre2.a Threads::Threads)
larkspindle_link_static(PkgConfig::XXHASH libxxhash.a)
larkspindle_link_static(yaml-cpp libyaml-cpp.a)
larkspindle_link_static(ICU::uc libicuuc.a ${CMAKE_DL_LIBS} m Threads::Threads)
larkspindle_link_static(ICU::i18n libicui18n.a ICU::uc)
larkspindle_link_static(ICU::data libicudata.a)
set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::data)
larkspindle_link_static(Boost::filesystem libboost_filesystem.a)
larkspindle_link_static(PkgConfig::JEMALLOC libjemalloc_pic.a Threads::Threads ${CMAKE_DL_LIBS})

# fmt, spdlog and toml++ come from Debian as shared libraries only, but their headers hold their
# sources: cmake/compiled/ builds the compiled part of each into the program, with the flags the
# imported targets give every other object (which stay as they were), and nothing links the shared
# libraries.
add_library(larkspindle_compiled_libraries STATIC
  ${CMAKE_CURRENT_LIST_DIR}/compiled/fmt.cpp ${CMAKE_CURRENT_LIST_DIR}/compiled/spdlog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compiled/toml.cpp)
foreach(imported fmt::fmt spdlog::spdlog PkgConfig::TOMLPP)
  target_compile_definitions(larkspindle_compiled_libraries PUBLIC
    $<TARGET_PROPERTY:${imported},INTERFACE_COMPILE_DEFINITIONS>)
  target_include_directories(larkspindle_compiled_libraries SYSTEM PUBLIC
    $<TARGET_PROPERTY:${imported},INTERFACE_INCLUDE_DIRECTORIES>)
endforeach()
target_compile_options(larkspindle_compiled_libraries PRIVATE $<TARGET_PROPERTY:PkgConfig::TOMLPP,INTERFACE_COMPILE_OPTIONS>)
target_link_libraries(larkspindle_compiled_libraries PUBLIC Threads::Threads)
set_target_properties(PkgConfig::TOMLPP PROPERTIES INTERFACE_LINK_LIBRARIES larkspindle_compiled_libraries)

set(NODE_MODULES ${LARKSPINDLE_THIRD_PARTY}/node_modules)
function(larkspindle_require_file path what)
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "${what} is missing (${path}). Run scripts/setup-deps.sh (or make setup).")
  endif()
endfunction()

set(VEC0_SO ${NODE_MODULES}/sqlite-vec-linux-x64/vec0.so)
set(ORT_SO ${NODE_MODULES}/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1)
set(ORT_INCLUDE_DIR ${LARKSPINDLE_THIRD_PARTY}/onnxruntime/usr/include/onnxruntime)
larkspindle_require_file(${VEC0_SO} "sqlite-vec (npm sqlite-vec-linux-x64)")
larkspindle_require_file(${ORT_SO} "ONNX Runtime (npm onnxruntime-node)")
larkspindle_require_file(${ORT_INCLUDE_DIR}/onnxruntime_cxx_api.h "ONNX Runtime headers (Debian libonnxruntime-dev)")

# Headers only: the program opens the library itself when it first needs a model
# (core/embeddings/ort_environment.hpp, the one place that includes the C++ API), so start-up does
# not map and relocate it.
add_library(onnxruntime INTERFACE)
target_include_directories(onnxruntime SYSTEM INTERFACE ${ORT_INCLUDE_DIR})

add_library(larkspindle_deps INTERFACE)
add_library(larkspindle::deps ALIAS larkspindle_deps)
target_include_directories(larkspindle_deps SYSTEM INTERFACE ${DATE_INCLUDE_DIR} ${DTL_INCLUDE_DIR})
target_link_libraries(larkspindle_deps INTERFACE
  Threads::Threads SQLite::SQLite3 nlohmann_json::nlohmann_json yaml-cpp CLI11::CLI11
  larkspindle_compiled_libraries
  ICU::uc ICU::i18n Boost::headers Boost::filesystem
  PkgConfig::RE2 PkgConfig::TOMLPP PkgConfig::XXHASH onnxruntime ${CMAKE_DL_LIBS})
target_compile_definitions(larkspindle_deps INTERFACE SPDLOG_FMT_EXTERNAL)
# libcurl, libarchive, OpenSSL's libcrypto, oneTBB and Oniguruma are not linked either (their headers
# are on the default path): src/core/utils/*_on_demand.cpp open them at their first use.

# The program runs from its build folder: vec0.so and libonnxruntime.so.1 sit beside it, where it
# opens them.
function(larkspindle_place_runtime target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VEC0_SO} $<TARGET_FILE_DIR:${target}>/vec0.so
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ORT_SO} $<TARGET_FILE_DIR:${target}>/libonnxruntime.so.1
    VERBATIM)
endfunction()
