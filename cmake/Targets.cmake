# The functions with which each folder adds its sources, tests, fuzz targets and benchmarks.

# Precompiles the standard headers, and any further ones given, for one target.
function(vx_precompile target)
    target_precompile_headers(${target} PRIVATE
        <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstring> <deque>
        <functional> <list> <map> <memory> <mutex> <optional> <set> <shared_mutex> <span> <string>
        <string_view> <thread> <unordered_map> <utility> <vector> ${ARGN})
    # ccache can only keep what was built on a precompiled header without a time stamp.
    target_compile_options(${target} PRIVATE
        "$<$<CXX_COMPILER_ID:Clang>:SHELL:-Xclang -fno-pch-timestamp>"
        "$<$<CXX_COMPILER_ID:GNU>:-fpch-preprocess>")
endfunction()

# vx_sources(FILE...) adds sources to the library. Those of platform/, foundation/, protocol/wire/
# and protocol/messages/ form vx_base, which the stand-in servers share; the rest form vx_module.
function(vx_sources)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
    if(folder MATCHES "^(platform|foundation|protocol/wire|protocol/messages)")
        target_sources(vx_base PRIVATE ${ARGN})
    else()
        target_sources(vx_module PRIVATE ${ARGN})
    endif()
endfunction()

# vx_subdirectories([EXCEPTION...]) adds every sub-folder that has a CMakeLists.txt.
function(vx_subdirectories)
    file(GLOB lists RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS */CMakeLists.txt)
    foreach(list IN LISTS lists)
        get_filename_component(folder ${list} DIRECTORY)
        if(NOT folder IN_LIST ARGN)
            add_subdirectory(${folder})
        endif()
    endforeach()
endfunction()

# vx_tests(FILE... [REAL_TIME FILTER]) adds sources to the test program of the enclosing folder of
# tests/: those under tests/video/ make video_tests. Programs link the module's classes directly,
# except e2e_tests, which loads the shared library as a host does. The tests that the gtest FILTER
# matches carry the label "realtime": they play media in real time, and drop frames as late when
# the rest of the suite starves them, so scripts/test runs them once the others are done, two at a
# time. Only the first call for a program may give it.
function(vx_tests)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "REAL_TIME" "")
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX MATCH "^[^/]+" area ${folder})
    set(program ${area}_tests)
    if(NOT TARGET ${program})
        add_executable(${program})
        target_link_libraries(${program} PRIVATE vx_test_support GTest::gmock_main)
        target_precompile_headers(${program} REUSE_FROM vx_test_support)
        target_compile_options(${program} PRIVATE
            $<TARGET_PROPERTY:vx_test_support,COMPILE_OPTIONS>)
        if(area STREQUAL "e2e")
            add_dependencies(${program} vxmediatrans)
        else()
            target_link_libraries(${program} PRIVATE vx_module)
        endif()
        set_target_properties(${program} PROPERTIES
            CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/isolated)
        set(discovery TEST_PREFIX ${area}. DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
            NO_PRETTY_VALUES)
        if(arg_REAL_TIME)
            gtest_discover_tests(${program} ${discovery} TEST_FILTER "-${arg_REAL_TIME}"
                PROPERTIES TIMEOUT 300)
            gtest_discover_tests(${program} ${discovery} TEST_FILTER "${arg_REAL_TIME}"
                PROPERTIES TIMEOUT 300 LABELS realtime)
        else()
            gtest_discover_tests(${program} ${discovery} PROPERTIES TIMEOUT 300)
        endif()
    elseif(arg_REAL_TIME)
        message(FATAL_ERROR "REAL_TIME is given with the first sources of ${program}")
    endif()
    target_sources(${program} PRIVATE ${arg_UNPARSED_ARGUMENTS})
endfunction()

# vx_fuzzer(NAME [FILE...]) builds NAME_fuzzer from NAME_fuzzer.cpp, and a test that replays
# corpus/NAME/.
function(vx_fuzzer name)
    add_executable(${name}_fuzzer ${name}_fuzzer.cpp ${ARGN})
    target_link_libraries(${name}_fuzzer PRIVATE vx_module vx_standin)
    target_include_directories(${name}_fuzzer PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    if(VX_LIBFUZZER)
        target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
    else()
        target_link_libraries(${name}_fuzzer PRIVATE vx_fuzz_replay)
        add_test(NAME fuzz.${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/isolated
            $<TARGET_FILE:${name}_fuzzer> ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
        set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 300)
    endif()
endfunction()

# vx_benchmark(NAME [FILE...]) builds NAME_bench from NAME_bench.cpp.
function(vx_benchmark name)
    add_executable(${name}_bench ${name}_bench.cpp ${ARGN})
    target_link_libraries(${name}_bench PRIVATE vx_module vx_test_support benchmark::benchmark_main)
    add_dependencies(${name}_bench vxmediatrans)
endfunction()
