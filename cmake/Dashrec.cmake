# Shared helpers of the build: one product library per folder, and the tests.

# The product libraries in layers, from the bottom up: the overlay font, the
# card layout and the media platform glue; the media engine; then the
# program's folders, with the two kinds of run mode side by side under
# start-up. A library links outside libraries and those of the layers below
# its own, never one beside or above it: configuring fails otherwise.
set(DASHREC_LAYERS
  "common cardform_lib mpp_comm"
  bmworks
  dashrec_core
  dashrec_assist
  dashrec_devices
  dashrec_ui
  dashrec_menus
  "dashrec_dvr dashrec_modes"
  dashrec_startup)

# dashrec_library(NAME [LIBS ...] [EXCLUDE file ...]): a static library of
# every .cpp/.c in the calling folder but the EXCLUDEd ones, so that a new
# source file needs no edit here. LIBS are what the library calls: outside
# libraries and the product libraries below it (DASHREC_LAYERS).
# NAME_links, a program of every object of the library and nothing but LIBS
# besides, must link: a call into a library that is not among them fails the
# build.
function(dashrec_library name)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  # A platform interface has one implementation per build: "x.device.cpp" is
  # the board's, the host's lives under host/.
  if(NOT DASHREC_PLATFORM STREQUAL "device")
    list(FILTER sources EXCLUDE REGEX "\\.device\\.(cpp|c)$")
  else()
    # The board's files, which only its build compiles, stay out of the unity
    # build's batches: a batch holds only files that the PC builds too.
    set(board ${sources})
    list(FILTER board INCLUDE REGEX "\\.device\\.(cpp|c)$")
    if(board)
      set_source_files_properties(${board} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS} Threads::Threads)
    dashrec_unity(${name})
    dashrec_link_check(${name})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_LIBS} Threads::Threads)
  endif()
endfunction()

# The program that proves a library calls only what it links.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/link_check_main.cpp
  CONTENT "// Links every object of one library with what it links, and nothing else.\nint main() { return 0; }\n")
function(dashrec_link_check name)
  add_executable(${name}_links ${CMAKE_BINARY_DIR}/link_check_main.cpp)
  target_link_libraries(${name}_links PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}>")
endfunction()

# Checks every product library's links against DASHREC_LAYERS once the
# whole tree has been read (deferred to the end of the top folder).
function(dashrec_check_layers)
  set(rank 0)
  set(libraries "")
  set(shown "")
  foreach(layer ${DASHREC_LAYERS})
    string(REPLACE " " ";" names "${layer}")
    foreach(name ${names})
      set(rank_${name} ${rank})
      list(APPEND libraries ${name})
    endforeach()
    math(EXPR rank "${rank} + 1")
    string(REPLACE " " ", " layer "${layer}")
    list(APPEND shown "${layer}")
  endforeach()
  list(JOIN shown " < " order)
  foreach(name ${libraries})
    if(NOT TARGET ${name})
      message(SEND_ERROR "The layers (DASHREC_LAYERS in cmake/Dashrec.cmake) name ${name}, which is no library")
      continue()
    endif()
    get_target_property(links ${name} LINK_LIBRARIES)
    get_target_property(interface ${name} INTERFACE_LINK_LIBRARIES)
    list(TRANSFORM interface REPLACE "^\\$<LINK_ONLY:(.+)>$" "\\1")
    set(linked ${links} ${interface})
    list(REMOVE_DUPLICATES linked)
    foreach(link ${linked})
      if(DEFINED rank_${link} AND NOT rank_${link} LESS rank_${name})
        message(SEND_ERROR "${name} links ${link}, which is not below it: a library links only the layers "
          "below its own (DASHREC_LAYERS in cmake/Dashrec.cmake): ${order}")
      endif()
    endforeach()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL dashrec_check_layers)

set(DASHREC_SANDBOX ${CMAKE_SOURCE_DIR}/host/sandbox/sandbox.py)

# What every test finds in its environment. The system's programs come first,
# as in the sandbox (python3 above all: a version manager's shim costs seconds
# a call); a sandboxed case has a network of its own, so the device's fixed
# ports are free to cases that run at once.
# DASHREC_EMULATOR is what runs the build's own programs (empty unless the
# build is for another architecture): a test that starts one puts it first.
string(JOIN " " emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
set(DASHREC_TEST_ENV env DASHREC_SOURCE_DIR=${CMAKE_SOURCE_DIR} DASHREC_BINARY_DIR=${CMAKE_BINARY_DIR}
  SDL_VIDEODRIVER=dummy "PATH=/usr/sbin:/usr/bin:/sbin:/bin:$ENV{PATH}" DASHREC_SANDBOX_NETWORK=own
  "DASHREC_EMULATOR=${emulator}")
if(DASHREC_TSAN)
  # GLib's slice allocator hands a freed block to another thread without the
  # C library, so the thread sanitizer would take a GstBuffer made anew for a
  # racing use of the one freed before it.
  list(APPEND DASHREC_TEST_ENV G_SLICE=always-malloc)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/FaultReports.cmake)

# dashrec_gtest(NAME SOURCES ... [LIBS ...] [SANDBOX] [REPLAY] [REALTIME case ...]
#               [TIMEOUT s] [LONG case ... LONG_TIMEOUT s] [SHARE resource]
#               [FIXTURES_SETUP f] [FIXTURES_REQUIRED f ...] [LABELS label ...]):
# a GoogleTest binary whose cases become CTest tests. With SANDBOX every case
# runs in a fresh sandbox of its own, so it may use the device's paths and
# ctest -j stays safe. REALTIME names its real-time cases ("Suite.Case").
# A case's time limit is a hang bound, three times its slowest run on two
# busy cores: TIMEOUT for every case but the LONG ones, which have
# LONG_TIMEOUT. The rest as dashrec_test_properties says.
function(dashrec_gtest name)
  cmake_parse_arguments(ARG "SANDBOX;REPLAY" "TIMEOUT;LONG_TIMEOUT;SHARE;FIXTURES_SETUP"
    "SOURCES;LIBS;FIXTURES_REQUIRED;LABELS;REALTIME;LONG" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} test_support GTest::gtest GTest::gmock GTest::gtest_main)
  dashrec_test_code(${name})
  target_precompile_headers(${name} REUSE_FROM test_headers)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # The launcher of every case (and of the listing of cases, which is not
  # sandboxed: gtest-launcher.sh).
  set(launcher ${DASHREC_TEST_ENV})
  if(ARG_SANDBOX)
    list(APPEND launcher ${CMAKE_SOURCE_DIR}/cmake/gtest-launcher.sh ${DASHREC_SANDBOX})
  endif()
  list(APPEND launcher ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  dashrec_test_properties(properties labels required)
  # A failed assertion of the program ends it with status 0, as on the board.
  list(APPEND properties ${DASHREC_GTEST_ENDING})
  # A value-parameterised case is named without its value's print, so that
  # REALTIME and LONG can name it.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${properties})
  # The discovered cases' PROPERTIES take no list (each item of one becomes a
  # word of its own): the labels and required fixtures are set by a script
  # that CTest reads after the cases' own, on the list of cases that
  # discovery leaves in NAME_TESTS. A real-time or long case not among them
  # (renamed, say) stops CTest rather than lose its label unseen.
  set(lists "LABELS \"${labels}\"")
  if(required)
    string(APPEND lists " FIXTURES_REQUIRED \"${required}\"")
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_lists.cmake)
  file(WRITE ${script} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ${lists})\n")
  if(ARG_REALTIME)
    dashrec_named_cases(${script} ${name} real-time ${ARG_REALTIME})
    file(APPEND ${script} "  set_tests_properties(${ARG_REALTIME} PROPERTIES LABELS \"${labels};realtime\")\n")
  endif()
  if(ARG_LONG)
    dashrec_test_timeout(ARG_LONG_TIMEOUT)
    dashrec_named_cases(${script} ${name} long ${ARG_LONG})
    file(APPEND ${script} "  set_tests_properties(${ARG_LONG} PROPERTIES TIMEOUT ${ARG_LONG_TIMEOUT})\n")
  endif()
  file(APPEND ${script} "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# Appends to the cases' list script SCRIPT of binary NAME a check that each
# of CASES, which the calling folder names KIND, is among its cases.
function(dashrec_named_cases script name kind)
  file(APPEND ${script} "  foreach(case ${ARGN})
    list(FIND ${name}_TESTS \${case} at)
    if(at LESS 0)
      message(FATAL_ERROR \"${name} has no case \${case}, which ${CMAKE_CURRENT_LIST_FILE} names ${kind}\")
    endif()
  endforeach()\n")
endfunction()

# The CTest properties of a test of the calling folder, from its function's
# ARG_ variables: in `properties` those of one value, in `labels` and
# `required` the labels and the fixtures it needs.
# - Labels: "suite:<folder>" (dashrec_test_suite), "replay" and LABELS
#   ("fuzz"), so that `ctest -L` picks a suite or a kind whole; "realtime"
#   below.
# - A case that SHAREs a resource takes one of its slots while it runs
#   (cmake/test-resources.json, which the test presets hand to CTest): the
#   media tests that encode, mux or decode much at once share "engine", so
#   that no more of them run side by side than leave real-time encoding its
#   time.
# - "realtime" (REALTIME): the cases whose assertion is a time bound, which a
#   loaded machine can make them miss: a deadline, a frame interval, a
#   latency, a count of frames in a duration, a fixed wait standing for one.
#   host/scripts/test.sh runs those, and only those, a second time when
#   their checks failed them; never one that crashed, ran into its time limit
#   or printed a fault's report (a failed assertion, a sanitizer's), as a
#   race shows. A wait that only guards against a hang is no time bound: its
#   miss is a fault.
# - "replay": cases whose encoders replay pre-encoded loops (REPLAY, the
#   "engine" lock, and real-time cases, but for the loops' maker,
#   FIXTURES_SETUP replay_loops): the loops are made before the first of
#   them starts, so none starts its cameras late by making one.
function(dashrec_test_properties properties labels required)
  dashrec_test_timeout(ARG_TIMEOUT)
  set(one TIMEOUT ${ARG_TIMEOUT})
  dashrec_test_suite(kinds)
  list(APPEND kinds ${ARG_LABELS})
  set(fixtures ${ARG_FIXTURES_REQUIRED})
  if(ARG_SHARE)
    list(APPEND one RESOURCE_GROUPS ${ARG_SHARE}:1)
  endif()
  if(ARG_REALTIME OR ARG_SHARE STREQUAL "engine")
    set(ARG_REPLAY TRUE)
  endif()
  if(ARG_FIXTURES_SETUP)
    list(APPEND one FIXTURES_SETUP ${ARG_FIXTURES_SETUP})
  endif()
  if(ARG_REPLAY AND NOT ARG_FIXTURES_SETUP STREQUAL "replay_loops")
    list(APPEND fixtures replay_loops)
    list(APPEND kinds replay)
  endif()
  list(REMOVE_DUPLICATES kinds)
  set(${properties} ${one} PARENT_SCOPE)
  set(${labels} ${kinds} PARENT_SCOPE)
  set(${required} ${fixtures} PARENT_SCOPE)
endfunction()

# The suite a test belongs to, by its folder under tests/.
function(dashrec_test_suite out)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(${out} suite:${folder} PARENT_SCOPE)
endfunction()

# How much longer than in the plain build a hang bound is: a case's time
# limit and the bounds inside cases (test_support's HangBound). A build for
# another architecture runs its tests in an emulator, several times slower
# than the PC: five times as long. A sanitized case works several times as
# long too, under the thread sanitizer on two busy cores up to two fifths of
# the plain build's limit: twice as long.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(DASHREC_HANG_FACTOR 5)
elseif(DASHREC_SANITIZE OR DASHREC_TSAN)
  set(DASHREC_HANG_FACTOR 2)
else()
  set(DASHREC_HANG_FACTOR 1)
endif()

# A case's time limit in this build.
function(dashrec_test_timeout variable)
  math(EXPR longer "${${variable}} * ${DASHREC_HANG_FACTOR}")
  set(${variable} ${longer} PARENT_SCOPE)
endfunction()

# A target of several sources is compiled as one source per batch of them
# (CMake's unity build): the files of a folder include much the same headers,
# and reading them once per batch instead of once per file took the
# compilation of a test program or a product library to between a third and
# a half of its time on one core. A target of one source gains nothing and
# keeps its own file.
function(dashrec_unity target)
  get_target_property(sources ${target} SOURCES)
  list(LENGTH sources count)
  if(count GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
  endif()
endfunction()

# The tests' own code is built without optimisation: it is most of what the
# build compiles and none of what it measures, so a two-core machine builds
# the suite in far less time. What it tests, the product's libraries, is
# built as usual. Each target of several sources is a unity build. -pthread,
# which the targets that use GStreamer or SDL have by their flags, is every
# test target's, so that all test programs can take one precompiled header
# (dashrec_test_headers): Threads::Threads gives no flag where the C library
# holds the threads.
set(DASHREC_TEST_FLAGS -O0 -pthread)
function(dashrec_test_code target)
  target_compile_options(${target} PRIVATE ${DASHREC_TEST_FLAGS})
  dashrec_unity(${target})
endfunction()

# GoogleTest's header, which every test program's sources read, compiled once
# into a precompiled header that they start from (dashrec_gtest) instead of
# parsing it anew: some 3 s less per source on a busy core. GoogleTest's
# alone: GCC takes about as long to load a precompiled header as to parse
# what it holds, so a source pays for every header in it that it would not
# have read; with GoogleTest Mock, GStreamer and SDL in it the test sources
# took longer than without. GCC takes it only where the flags it was made
# with are the target's own (DASHREC_TEST_FLAGS). Called before the first
# test program is made.
function(dashrec_test_headers)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/test_headers.cpp
    CONTENT "// Compiles the test programs' precompiled header.\n")
  add_library(test_headers OBJECT ${CMAKE_BINARY_DIR}/test_headers.cpp)
  target_link_libraries(test_headers PRIVATE GTest::gtest)
  target_compile_options(test_headers PRIVATE ${DASHREC_TEST_FLAGS})
  target_precompile_headers(test_headers PRIVATE <gtest/gtest.h>)
endfunction()

# dashrec_test_library(NAME SOURCES ... [LIBS ...]): helpers shared by several
# test programs, compiled once; their folder is on the users' include path.
# Every test program and helper library has test_support (tests/support), the
# helpers of all.
function(dashrec_test_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  if(NOT name STREQUAL "test_support")
    list(APPEND ARG_LIBS test_support)
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} GTest::gtest)
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  dashrec_test_code(${name})
endfunction()

# dashrec_script_test(NAME COMMAND ... [SANDBOX] [TIMEOUT s] and the kinds of
#                     dashrec_gtest): a test run as a command; REALTIME, with
#                     no cases named, when its checks are time bounds. A
#                     real-time script that ends as a shell does when what it
#                     ran crashed (128 + the signal) ends on that signal
#                     (host/scripts/realtime-script.sh), as a crash is never
#                     run again.
function(dashrec_script_test name)
  cmake_parse_arguments(ARG "SANDBOX;REPLAY;REALTIME" "TIMEOUT;SHARE;FIXTURES_SETUP"
    "COMMAND;FIXTURES_REQUIRED;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(cmd ${DASHREC_TEST_ENV})
  if(ARG_REALTIME)
    list(APPEND cmd ${CMAKE_SOURCE_DIR}/host/scripts/realtime-script.sh)
  endif()
  if(ARG_SANDBOX)
    list(APPEND cmd ${DASHREC_SANDBOX})
  endif()
  add_test(NAME ${name} COMMAND ${cmd} ${ARG_COMMAND} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  dashrec_test_properties(properties labels required)
  if(ARG_REALTIME)
    list(APPEND labels realtime)
  endif()
  set_tests_properties(${name} PROPERTIES ${properties} LABELS "${labels}" FIXTURES_REQUIRED "${required}"
    ${DASHREC_SCRIPT_ENDING})
endfunction()

# Adds every CMakeLists.txt one level below the calling folder.
function(dashrec_add_children)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Fuzz targets are built by clang with libFuzzer, beside whatever compiler
# builds the tree; without it, in a build for another architecture, or in a
# ThreadSanitizer build (whose libraries cannot be linked with ASan), there
# are none.
find_program(DASHREC_CLANGXX NAMES clang++ clang++-14)
if(DASHREC_CLANGXX AND NOT CMAKE_CROSSCOMPILING AND NOT DASHREC_TSAN)
  execute_process(COMMAND ${DASHREC_CLANGXX} -print-file-name=libclang_rt.fuzzer-x86_64.a
    OUTPUT_VARIABLE DASHREC_FUZZER_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(DASHREC_CLANGXX AND EXISTS "${DASHREC_FUZZER_RUNTIME}")
  set(DASHREC_FUZZ TRUE)
else()
  set(DASHREC_FUZZ FALSE)
  message(STATUS "no clang++ with libFuzzer for this build: the fuzz targets are not built")
endif()

# A product source that a fuzz target compiles itself stays an object of its
# own in its library, out of the unity build's batches: the target links the
# library too, and a batch that held the parser beside what the target takes
# from the library would define the parser twice.
function(dashrec_keep_own_object source)
  get_filename_component(folder ${CMAKE_SOURCE_DIR}/${source} DIRECTORY)
  if(NOT source MATCHES "^tests/")
    set_source_files_properties(${CMAKE_SOURCE_DIR}/${source} DIRECTORY ${folder}
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# The fuzz targets' own sources that are the same in each of them: the end
# after an assertion and the fast unwinding of the parsers' allocations.
set(DASHREC_FUZZ_SUPPORT tests/fuzz/AssertionCrash.cpp tests/fuzz/FastUnwind.cpp)

# Compiles SOURCE (from the tree's root) into OBJECT with clang++ FLAGS and
# the include folders and definitions given, and enters its compile command
# for compile_commands.json.
function(dashrec_fuzz_object source object includes definitions flags)
  get_filename_component(folder ${object} DIRECTORY)
  add_custom_command(OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${CMAKE_CXX_COMPILER_LAUNCHER} ${DASHREC_CLANGXX} ${flags}
      "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>" "$<$<BOOL:${definitions}>:-D$<JOIN:${definitions},;-D>>"
      -MD -MF ${object}.d -MJ ${object}.json -c ${CMAKE_SOURCE_DIR}/${source} -o ${object}
    DEPENDS ${CMAKE_SOURCE_DIR}/${source} DEPFILE ${object}.d
    BYPRODUCTS ${object}.json
    COMMAND_EXPAND_LISTS VERBATIM
    COMMENT "clang++ (fuzzing) ${source}")
  set_property(GLOBAL APPEND PROPERTY DASHREC_FUZZ_COMMANDS ${object}.json)
endfunction()

# dashrec_fuzz(NAME SOURCES ... [LIBS ...] [SEEDS ...] [DICT file] [MAX_LEN n]
#              [SECONDS s] [SANDBOX] [FIXTURES_REQUIRED f ...] [TEST script]):
# a libFuzzer target and the test that runs it for SECONDS (5 by default).
# SOURCES (from the tree's root: the harness and the parser it drives) are
# compiled by clang with coverage, ASan and UBSan; the rest of the program
# comes from LIBS, built as usual. Every target ends a failed assertion with
# a crash (tests/fuzz/AssertionCrash.cpp). SEEDS are files or folders of
# inputs the run starts from; crash inputs kept there are replayed by every
# run. With TEST the test is that script (from the tree's root), given the
# target, instead.
function(dashrec_fuzz name)
  if(NOT DASHREC_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "SANDBOX" "DICT;MAX_LEN;SECONDS;TEST" "SOURCES;LIBS;SEEDS;FIXTURES_REQUIRED" ${ARGN})
  list(APPEND ARG_SOURCES tests/fuzz/AssertionCrash.cpp)
  set(includes "$<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>")
  set(definitions "$<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>")
  # Line tables, as in the rest of the build, are all a crash's report reads;
  # full debug information took an eighth longer to compile.
  set(flags -std=c++17 -g1 -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined)
  get_directory_property(folder_definitions COMPILE_DEFINITIONS)
  set(objects "")
  foreach(source ${ARG_SOURCES})
    string(MAKE_C_IDENTIFIER ${source} stem)
    if(source IN_LIST DASHREC_FUZZ_SUPPORT)
      # The same in every target: compiled once for the folder's targets.
      set(object ${CMAKE_CURRENT_BINARY_DIR}/fuzz_support/${stem}.o)
      get_directory_property(made DASHREC_FUZZ_SUPPORT_MADE)
      if(NOT object IN_LIST made)
        dashrec_fuzz_object(${source} ${object} "${CMAKE_SOURCE_DIR}" "${folder_definitions}" "${flags}")
        set_property(DIRECTORY APPEND PROPERTY DASHREC_FUZZ_SUPPORT_MADE ${object})
      endif()
    else()
      set(object ${CMAKE_CURRENT_BINARY_DIR}/${name}.dir/${stem}.o)
      dashrec_fuzz_object(${source} ${object} "${includes}" "${definitions}" "${flags}")
      dashrec_keep_own_object(${source})
    endif()
    list(APPEND objects ${object})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY DASHREC_FUZZ_TARGETS ${name})
  add_executable(${name} ${objects})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX
    CXX_LINKER_LAUNCHER "${CMAKE_SOURCE_DIR}/cmake/fuzz-link.sh;${DASHREC_CLANGXX}")
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 5)
  endif()
  if(NOT ARG_MAX_LEN)
    set(ARG_MAX_LEN 4096)
  endif()
  set(flags -max_len=${ARG_MAX_LEN})
  if(ARG_DICT)
    list(APPEND flags -dict=${ARG_DICT})
  endif()
  set(options FIXTURES_REQUIRED ${ARG_FIXTURES_REQUIRED})
  if(ARG_SANDBOX)
    list(APPEND options SANDBOX)
  endif()
  if(ARG_TEST)
    set(command ${CMAKE_SOURCE_DIR}/${ARG_TEST} $<TARGET_FILE:${name}>)
  else()
    set(command ${CMAKE_SOURCE_DIR}/tests/fuzz/run_fuzz.sh $<TARGET_FILE:${name}> ${ARG_SECONDS} ${flags} ${ARG_SEEDS})
  endif()
  dashrec_script_test(${name} ${options} TIMEOUT 300 LABELS fuzz COMMAND ${command})
  if(ARG_SANDBOX)
    # Every run rewrites the device's files it touches: in memory, not on a busy disk.
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT DASHREC_SANDBOX_MEMORY=1)
  endif()
endfunction()

# The fuzz harnesses are compiled by custom commands, which CMake's
# compile_commands.json leaves out: clang writes each one's entry (-MJ), and
# this adds them to the database once the targets are built, and again
# whenever CMake writes the database anew. Called once all fuzz targets are made.
function(dashrec_fuzz_compile_commands)
  get_property(targets GLOBAL PROPERTY DASHREC_FUZZ_TARGETS)
  if(NOT targets)
    return()
  endif()
  get_property(entries GLOBAL PROPERTY DASHREC_FUZZ_COMMANDS)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(database ${CMAKE_BINARY_DIR}/compile_commands.json)
  set(stamp ${CMAKE_BINARY_DIR}/CMakeFiles/fuzz_compile_commands.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/merge-compile-commands.py ${database} ${entries}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${database} ${entries} ${CMAKE_SOURCE_DIR}/cmake/merge-compile-commands.py
    VERBATIM
    COMMENT "Adding the fuzz harnesses to compile_commands.json")
  add_custom_target(fuzz_compile_commands ALL DEPENDS ${stamp})
  add_dependencies(fuzz_compile_commands ${targets})
endfunction()
