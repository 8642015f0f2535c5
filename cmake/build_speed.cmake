# How the tree compiles less: unity builds and shared precompiled headers.
#
# Most of the build's time goes into parsing the same heavy headers (the
# standard library, nlohmann/json, {fmt}, GoogleTest, Qt) again for every
# file. Two measures cut it, neither touching what a file compiles to:
#
# - Unity builds: the files of a target are compiled in batches, one
#   translation unit per batch. A file with its own compile options or
#   definitions is compiled alone (CMake leaves it out of the batches).
#   Names a file keeps to itself (anonymous namespaces, statics) must then
#   not clash with those of the other files of its target.
# - Precompiled headers, shared: a few donor targets each compile one header
#   set once, and every target of the same kind reuses the donor's
#   (REUSE_FROM). A target's kind follows from what it links (Qt,
#   GoogleTest) and from whether it is a program (-fPIE) or a library
#   (-fPIC): GCC takes a precompiled header only where those and the macros
#   the headers test are the same, and -Winvalid-pch (an error under
#   TORVEX_WERROR) says where they are not.
#
# torvex_speed_up_build() runs once the whole tree is read: it gives every
# target that links torvex_build_flags the precompiled header of its kind.

option(TORVEX_UNITY_BUILD "Compile each target's files in batches (unity build)" ON)
option(TORVEX_PRECOMPILED_HEADERS "Share precompiled headers between targets of one kind" ON)
set(TORVEX_UNITY_BATCH_SIZE 16 CACHE STRING "Files per unity batch")
# Test programs' own files are compiled without optimisation: what they run
# is the product's code, compiled as the product is, and optimising the
# bodies of a few thousand test cases doubles their compile time.
set(TORVEX_TEST_PROGRAM_FLAGS "-O0" CACHE STRING "Extra compile options of the test programs' own files")
# Where the address and undefined-behaviour build takes TORVEX_SANITIZE_LEVELS,
# the product's code is instrumented at -O0, which compiles in about half
# the time -O1 takes, but for these folders' targets: the signal path, whose
# instrumented signal processing at -O0 would run several times slower under
# the audio server's clock, the programs and client calls that run in the
# audio server's cycles, which the server drops a client for missing, and
# the neural network runtime the wake word scores every chunk with
# (folders below the source tree's top).
set(TORVEX_SANITIZE_OPTIMIZED_DIRS
  src/engine src/analysis src/voice src/recording src/platform/audio_decoder src/platform/wav_io
  src/platform/jack_client src/platform/onnx_exec src/ingest/fingerprint tools/torvex-dictate tools/torvex-midi-send
  CACHE STRING "Folders whose targets keep -O1 under TORVEX_SANITIZE_LEVELS")

if(TORVEX_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${TORVEX_UNITY_BATCH_SIZE})
endif()

# The header sets. The standard library and the JSON and formatting
# library are in every one; each kind adds what its targets all use.
set(torvex_pch_common
  <algorithm> <array> <atomic> <charconv> <chrono> <cmath> <cstddef> <cstdint> <cstdio> <cstdlib>
  <cstring> <filesystem> <fstream> <functional> <limits> <map> <memory> <mutex> <optional> <set>
  <span> <sstream> <stdexcept> <string> <string_view> <system_error> <thread> <unordered_map>
  <utility> <variant> <vector>
  <nlohmann/json.hpp>)
set(torvex_pch_gtest <gtest/gtest.h> <gmock/gmock.h>)
set(torvex_pch_qt
  <QtCore/QObject> <QtCore/QString> <QtCore/QStringList> <QtCore/QVariant> <QtCore/QVariantList>
  <QtCore/QVariantMap> <QtCore/QUrl> <QtCore/QTimer> <QtCore/QPointer> <QtCore/QCoreApplication>
  <QtCore/QMetaObject> <QtCore/QElapsedTimer> <QtCore/QThreadPool> <QtCore/QAbstractListModel>
  <QtGui/QColor> <QtGui/QGuiApplication>)

# torvex_link_closure(out target): every name the target links, directly or
# through the public links of what it links. Imported targets found in a
# folder below (GoogleTest in tests/) are not targets here: their names are
# kept, their own links not followed.
function(torvex_link_closure out target)
  # A name is queued once: seen_<name> says it was.
  set(seen ${target})
  set("seen_${target}" 1)
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue t)
    if(NOT TARGET "${t}")
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    set(links "")
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(aliased)
      list(APPEND links ${aliased})
    endif()
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${t} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND links ${iface})
    endif()
    foreach(l IN LISTS links)
      # $<LINK_ONLY:x> and the like: the name inside.
      string(REGEX REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1" l "${l}")
      if(NOT l MATCHES "^\\$<" AND l MATCHES "^[A-Za-z0-9_:.+-]+$" AND NOT DEFINED "seen_${l}")
        set("seen_${l}" 1)
        list(APPEND seen ${l})
        list(APPEND queue ${l})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# torvex_pch_donor(kind executable headers...): the target whose
# precompiled header the targets of this kind reuse.
function(torvex_pch_donor kind executable)
  set(name torvex_pch_${kind})
  set(source ${PROJECT_BINARY_DIR}/pch_donors/${kind}.cpp)
  if(executable)
    file(GENERATE OUTPUT ${source} CONTENT "int main() { return 0; }\n")
    add_executable(${name} EXCLUDE_FROM_ALL ${source})
  else()
    file(GENERATE OUTPUT ${source} CONTENT "// The precompiled header's own translation unit.\n")
    add_library(${name} STATIC EXCLUDE_FROM_ALL ${source})
  endif()
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  target_link_libraries(${name} PRIVATE torvex_build_flags nlohmann_json::nlohmann_json)
  target_precompile_headers(${name} PRIVATE ${ARGN})
  # The header's checksum for ccache (cmake/pch_sum.cmake), written before
  # any object that uses the header is compiled.
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${name}.dir)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  separate_arguments(base UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}} -std=c++20")
  set(defs $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
  set(incs $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
  add_custom_command(
    OUTPUT ${dir}/cmake_pch.hxx.gch.sum
    COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER}
            "-DARGS=${base};$<TARGET_PROPERTY:${name},COMPILE_OPTIONS>;$<$<BOOL:${defs}>:-D$<JOIN:${defs},;-D>>;$<$<BOOL:${incs}>:-I$<JOIN:${incs},;-I>>"
            -DHEADER=${dir}/cmake_pch.hxx -DOUT=${dir}/cmake_pch.hxx.gch.sum -DTREE=${PROJECT_SOURCE_DIR}
            -P ${PROJECT_SOURCE_DIR}/cmake/pch_sum.cmake
    DEPENDS ${dir}/cmake_pch.hxx.gch ${PROJECT_SOURCE_DIR}/cmake/pch_sum.cmake
    VERBATIM)
  add_custom_target(${name}_sum DEPENDS ${dir}/cmake_pch.hxx.gch.sum)
endfunction()

# Every target of ours, in the directories under dir.
function(torvex_collect_targets out dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    torvex_collect_targets(more ${sub})
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(torvex_speed_up_build)
  torvex_collect_targets(targets ${PROJECT_SOURCE_DIR})
  set(made "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$" OR t MATCHES "^torvex_pch_")
      continue()
    endif()
    get_target_property(merged_into ${t} TORVEX_MERGED_INTO)
    if(merged_into)
      continue()
    endif()
    get_target_property(direct ${t} LINK_LIBRARIES)
    get_target_property(sources ${t} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    if(NOT direct OR NOT "torvex_build_flags" IN_LIST direct OR NOT sources)
      continue()
    endif()
    torvex_link_closure(closure ${t})
    set(kind core)
    if("Qt6::Core" IN_LIST closure)
      set(kind qt)
    endif()
    if("GTest::gtest" IN_LIST closure)
      string(APPEND kind _test)
    endif()
    if(type STREQUAL "EXECUTABLE")
      string(APPEND kind _exe)
    else()
      string(APPEND kind _lib)
    endif()
    get_target_property(signal_path ${t} TORVEX_SIGNAL_PATH)
    if(signal_path)
      # A merged library of modules (torvex_merge_modules) says so itself.
      string(APPEND kind _signal)
    elseif(TORVEX_SANITIZE_LEVELS AND NOT kind MATCHES "_test")
      get_target_property(dir ${t} SOURCE_DIR)
      file(RELATIVE_PATH dir ${PROJECT_SOURCE_DIR} ${dir})
      foreach(optimized IN LISTS TORVEX_SANITIZE_OPTIMIZED_DIRS)
        if(dir STREQUAL optimized OR dir MATCHES "^${optimized}/")
          # Its level, -O1, is its header's too: one more kind.
          set_target_properties(${t} PROPERTIES TORVEX_SIGNAL_PATH ON)
          string(APPEND kind _signal)
          break()
        endif()
      endforeach()
    endif()
    if(kind MATCHES "_test")
      # Test code: see TORVEX_SANITIZE_TEST_CODE. Qt's test library defines
      # its test's build folder for QFINDTESTDATA, which no test uses: one
      # value for all, so that the plain and the sanitizer build compile the
      # test code alike and the compiler cache serves the second.
      set_target_properties(${t} PROPERTIES TORVEX_TEST_CODE ON QT_TESTCASE_BUILDDIR .)
      # The test macros put their file's name in every object, and the unity
      # batches name the files by their whole path: from the tree's top
      # instead, so that two clones of the tree share the objects through
      # the compiler cache.
      target_compile_options(${t} PRIVATE -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
    endif()
    set(extra "")
    if(kind STREQUAL "core_test_exe" OR kind STREQUAL "qt_test_exe")
      get_target_property(optimized ${t} TORVEX_TEST_OPTIMIZED)
      if(optimized)
        # Built as the product is, apart from the shared header, which is
        # compiled with the test programs' options.
        continue()
      endif()
      separate_arguments(extra UNIX_COMMAND "${TORVEX_TEST_PROGRAM_FLAGS}")
      target_compile_options(${t} PRIVATE ${extra})
    endif()
    # A target compiled at another optimisation level than the shared header
    # (GCC takes a precompiled header's level over the command line's).
    get_target_property(own_level ${t} TORVEX_OWN_OPTIMIZATION)
    if(NOT TORVEX_PRECOMPILED_HEADERS OR own_level)
      continue()
    endif()
    if(NOT kind IN_LIST made)
      list(APPEND made ${kind})
      set(executable OFF)
      if(kind MATCHES "_exe")
        set(executable ON)
      endif()
      set(headers ${torvex_pch_common})
      if(kind MATCHES "_test")
        list(APPEND headers ${torvex_pch_gtest})
      endif()
      if(kind MATCHES "^qt")
        list(APPEND headers ${torvex_pch_qt})
      endif()
      torvex_pch_donor(${kind} ${executable} ${headers})
      if(kind MATCHES "_test")
        target_link_libraries(torvex_pch_${kind} PRIVATE GTest::gtest GTest::gmock)
        set_target_properties(torvex_pch_${kind} PROPERTIES TORVEX_TEST_CODE ON)
      endif()
      if(kind MATCHES "^qt")
        # The front end's targets all build without Qt's keywords.
        target_link_libraries(torvex_pch_${kind} PRIVATE Qt6::Core Qt6::Gui)
        target_compile_definitions(torvex_pch_${kind} PRIVATE QT_NO_KEYWORDS)
      endif()
      # The header is compiled as its users are (-O0 leaves __OPTIMIZE__
      # undefined, which the standard headers test).
      target_compile_options(torvex_pch_${kind} PRIVATE ${extra})
      if(kind MATCHES "_signal")
        set_target_properties(torvex_pch_${kind} PROPERTIES TORVEX_SIGNAL_PATH ON)
      endif()
    endif()
    target_precompile_headers(${t} REUSE_FROM torvex_pch_${kind})
    add_dependencies(${t} torvex_pch_${kind}_sum)
    if(kind MATCHES "_test")
      # GCC 12 reports -Warray-bounds and -Wstringop-overflow inside the
      # standard library's string code inlined into a file when that code
      # came from a precompiled header (a string concatenation of a test's
      # screenshot path, say), where it stays quiet for the same code read
      # as text. The test programs, where they meet those false reports, go
      # without the two: the address sanitizer run checks their bounds for
      # real.
      target_compile_options(${t} PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
    endif()
  endforeach()
endfunction()

# The core's modules compiled together.
#
# Each module (torvex_module) is a static library of its own, with its own
# link list, which the dependency check holds its includes to. Compiled one
# by one, the modules each instantiate and optimise the same templates and
# inline functions again (the JSON library's, the standard library's, the
# common headers of the tree): the command modules compiled together took a
# third of the processor time they took apart. So the modules that compile
# alike (the same options, definitions, optimisation level and link-time
# optimisation) and need the same outside libraries are compiled in the
# unity batches of one static library, torvex_merged_<first module>, whose
# include folders and link list are the union of theirs. The modules keep
# their files, link lists and include folders, but their own archives are
# empty: what links one of them links the merged library too, and takes of
# it what it uses (the programs keep only the functions they reach,
# --gc-sections). Needing the same outside libraries, the modules of a group
# bring a program no shared library the module it links would not have.
# What a module may include is still its own link list alone: the dependency
# check reads the lists the modules declare.
#
# Left out, compiled on their own as before: a module with a file of its
# own settings (a definition, an option, a generated file), its own
# optimisation (TORVEX_OWN_OPTIMIZATION), a library found in its own folder
# only, and in the optimised builds the render path (link-time optimised).
option(TORVEX_MERGE_MODULES "Compile the core's modules that compile alike together" ON)
set(TORVEX_MERGED_BATCH_SIZE 24 CACHE STRING "Files per unity batch of the merged modules")

# torvex_outside_libraries(out target): the libraries from outside the tree
# (shared or static ones, not headers alone) that the target links, directly
# or through what it links, sorted. Remembered per target: the merge asks it
# of every module, before the merged libraries exist (the links between
# targets form no cycle then).
function(torvex_outside_libraries out target)
  get_property(known GLOBAL PROPERTY TORVEX_OUTSIDE_${target} SET)
  if(known)
    get_property(result GLOBAL PROPERTY TORVEX_OUTSIDE_${target})
    set(${out} ${result} PARENT_SCOPE)
    return()
  endif()
  set(result "")
  set(links "")
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(direct ${target} LINK_LIBRARIES)
    if(direct)
      list(APPEND links ${direct})
    endif()
  endif()
  get_target_property(iface ${target} INTERFACE_LINK_LIBRARIES)
  if(iface)
    list(APPEND links ${iface})
  endif()
  get_target_property(aliased ${target} ALIASED_TARGET)
  if(aliased)
    list(APPEND links ${aliased})
  endif()
  if(NOT target MATCHES "^torvex_")
    # A library of its own: an imported one, or one whose requirements
    # name library files.
    set(files ${target})
    if(type STREQUAL "INTERFACE_LIBRARY")
      set(files ${iface})
      list(FILTER files INCLUDE REGEX "\\.(so|a)(\\.[0-9.]+)?$|^-l")
    endif()
    if(files)
      list(APPEND result ${target})
    endif()
  endif()
  foreach(l IN LISTS links)
    string(REGEX REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1" l "${l}")
    if(l MATCHES "^::@" OR NOT TARGET "${l}" OR l STREQUAL target)
      continue()
    endif()
    torvex_outside_libraries(more ${l})
    list(APPEND result ${more})
  endforeach()
  list(REMOVE_DUPLICATES result)
  list(SORT result)
  set_property(GLOBAL PROPERTY TORVEX_OUTSIDE_${target} ${result})
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(torvex_merge_modules)
  if(NOT TORVEX_MERGE_MODULES)
    return()
  endif()
  get_property(modules GLOBAL PROPERTY TORVEX_MODULES)
  set(groups "")
  foreach(m IN LISTS modules)
    get_target_property(dir ${m} SOURCE_DIR)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
    if(NOT rel MATCHES "^src/[^/]+/")
      continue()
    endif()
    get_target_property(own_level ${m} TORVEX_OWN_OPTIMIZATION)
    if(own_level)
      continue()
    endif()
    get_target_property(sources ${m} SOURCES)
    set(files "")
    set(alone OFF)
    foreach(s IN LISTS sources)
      if(NOT IS_ABSOLUTE "${s}")
        set(s ${dir}/${s})
      endif()
      if(s MATCHES "\\.(h|hpp)$")
        continue()
      endif()
      if(NOT s MATCHES "\\.cpp$")
        set(alone ON)
      endif()
      foreach(p GENERATED COMPILE_OPTIONS COMPILE_DEFINITIONS INCLUDE_DIRECTORIES OBJECT_DEPENDS
                SKIP_UNITY_BUILD_INCLUSION SKIP_PRECOMPILE_HEADERS)
        get_source_file_property(v ${s} DIRECTORY ${dir} ${p})
        if(v)
          set(alone ON)
        endif()
      endforeach()
      list(APPEND files ${s})
    endforeach()
    if(alone OR NOT files)
      continue()
    endif()
    get_target_property(options ${m} COMPILE_OPTIONS)
    get_target_property(definitions ${m} COMPILE_DEFINITIONS)
    get_target_property(links ${m} LINK_LIBRARIES)
    # A library found in the module's folder alone is not seen from here.
    foreach(x IN LISTS links)
      if(x MATCHES "::" AND NOT x MATCHES "^::@" AND NOT TARGET ${x})
        set(alone ON)
      endif()
    endforeach()
    if(alone)
      continue()
    endif()
    set(lto OFF)
    if("torvex_render_lto" IN_LIST links)
      set(lto ON)
      if(TORVEX_RENDER_LTO AND NOT TORVEX_SANITIZE)
        # The render path is compiled module by module where it is optimised
        # across its files at the core library's link: in larger units GCC
        # inlines less of it (half a percent more instructions a block in
        # the render benchmark, whose programs link these objects directly).
        continue()
      endif()
    endif()
    set(signal OFF)
    if(TORVEX_SANITIZE_LEVELS)
      foreach(optimized IN LISTS TORVEX_SANITIZE_OPTIMIZED_DIRS)
        if(rel STREQUAL optimized OR rel MATCHES "^${optimized}/")
          set(signal ON)
        endif()
      endforeach()
    endif()
    torvex_outside_libraries(outside ${m})
    string(MD5 key "${options}|${definitions}|${lto}|${signal}|${outside}")
    if(NOT key IN_LIST groups)
      list(APPEND groups ${key})
      set(group_${key}_options ${options})
      set(group_${key}_definitions ${definitions})
      set(group_${key}_signal ${signal})
      set(group_${key}_members "")
      set(group_${key}_files "")
    endif()
    list(APPEND group_${key}_members ${m})
    list(APPEND group_${key}_files ${files})
  endforeach()

  foreach(key IN LISTS groups)
    set(members ${group_${key}_members})
    list(LENGTH members count)
    if(count LESS 2)
      continue()
    endif()
    list(GET members 0 first)
    string(REGEX REPLACE "^torvex_" "torvex_merged_" name ${first})
    # What the modules link but one another: the union of their lists.
    set(links "")
    set(includes "")
    foreach(m IN LISTS members)
      get_target_property(l ${m} LINK_LIBRARIES)
      foreach(x IN LISTS l)
        # (CMake marks the items linked from another folder with ::@ entries.)
        if(x MATCHES "^::@" OR x IN_LIST members OR x STREQUAL "torvex_build_flags" OR x IN_LIST links)
          continue()
        endif()
        list(APPEND links ${x})
      endforeach()
      get_target_property(i ${m} INCLUDE_DIRECTORIES)
      foreach(x IN LISTS i)
        if(NOT x IN_LIST includes)
          list(APPEND includes ${x})
        endif()
      endforeach()
    endforeach()
    add_library(${name} STATIC ${group_${key}_files})
    set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE ${TORVEX_MERGED_BATCH_SIZE})
    target_include_directories(${name} PRIVATE ${includes})
    target_link_libraries(${name} PRIVATE torvex_build_flags ${links})
    if(group_${key}_options)
      target_compile_options(${name} PRIVATE ${group_${key}_options})
    endif()
    if(group_${key}_definitions)
      target_compile_definitions(${name} PRIVATE ${group_${key}_definitions})
    endif()
    if(group_${key}_signal)
      set_target_properties(${name} PROPERTIES TORVEX_SIGNAL_PATH ON)
    endif()
    # The modules keep their files, link lists and include folders; their
    # own archives are empty, and what links them links the merged one.
    foreach(m IN LISTS members)
      get_target_property(dir ${m} SOURCE_DIR)
      get_target_property(sources ${m} SOURCES)
      list(TRANSFORM sources PREPEND ${dir}/ REGEX "^[^/]")
      set_source_files_properties(${sources} DIRECTORY ${dir} PROPERTIES HEADER_FILE_ONLY ON)
      set_target_properties(${m} PROPERTIES LINKER_LANGUAGE CXX UNITY_BUILD OFF TORVEX_MERGED_INTO ${name})
      target_link_libraries(${m} INTERFACE "$<LINK_ONLY:${name}>")
    endforeach()
  endforeach()
endfunction()
