# cmake -DTAV0LIN_SOURCE_DIR=... -DTAV0LIN_SCRATCH_DIR=... -P build_options_test.cmake
# A build without tests (as scripts/run.sh configures it) looks for none of the tests' packages
# and has no test or benchmark programs, and a build with them has every one; without the door
# there is no door and none of its packages is looked for; warnings become errors only when
# asked; the fuzzers, which need clang, come only when asked, and not with another compiler.
set(failures 0)
macro(fail text)
    message(SEND_ERROR "${text}")
    math(EXPR failures "${failures} + 1")
endmacro()

file(REMOVE_RECURSE "${TAV0LIN_SCRATCH_DIR}")
set(trace "${TAV0LIN_SCRATCH_DIR}-trace.txt")
# Each configuration from nothing, so that none inherits the last one's cache.
macro(configure)
    file(REMOVE_RECURSE "${TAV0LIN_SCRATCH_DIR}")
    execute_process(
        COMMAND ${CMAKE_COMMAND} -S ${TAV0LIN_SOURCE_DIR} -B ${TAV0LIN_SCRATCH_DIR} -G Ninja
            --trace-expand --trace-redirect=${trace} ${ARGN}
        RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE stderr)
    if(NOT result EQUAL 0)
        fail("configuring with ${ARGN} failed:\n${stderr}")
    endif()
    file(READ ${trace} traced)
    file(READ ${TAV0LIN_SCRATCH_DIR}/build.ninja ninja_file)
endmacro()

# Benchmarks asked for without tests are still left out: they come with the tests.
configure(-DBUILD_TESTING=OFF -DTAV0LIN_BENCHMARKS=ON)
if(traced MATCHES "find_package\\((GTest|benchmark)[ )]")
    fail("a build without tests looks for ${CMAKE_MATCH_1}")
endif()
if(traced MATCHES "find_program\\([^)\n]*clang-format")
    fail("a build without tests looks for clang-format")
endif()
# The test and benchmark programs; the tests-on configuration below shows that each is real.
set(test_programs tav0lin_tests tav0lin_screenshot_check tav0lin_bench tav0lin_bare_present)
set(programs tav0lin tav0lin-capture tav0lin-compose tav0lin-door)
foreach(target IN LISTS test_programs)
    if(ninja_file MATCHES "build bin/${target}[: ]")
        fail("a build without tests has the target ${target}")
    endif()
endforeach()
foreach(target IN LISTS programs)
    if(NOT ninja_file MATCHES "build bin/${target}[: ]")
        fail("a build without tests has no ${target}")
    endif()
endforeach()
if(ninja_file MATCHES "-Werror")
    fail("warnings are errors without TAV0LIN_WERROR")
endif()
if(ninja_file MATCHES "fuzzer")
    fail("a build without TAV0LIN_FUZZ has the fuzzers or their flags")
endif()

execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${TAV0LIN_SOURCE_DIR} -B ${TAV0LIN_SCRATCH_DIR}-gcc-fuzz -G Ninja
        -DCMAKE_CXX_COMPILER=g++ -DBUILD_TESTING=OFF -DTAV0LIN_FUZZ=ON
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE stderr)
file(REMOVE_RECURSE "${TAV0LIN_SCRATCH_DIR}-gcc-fuzz")
if(result EQUAL 0 OR NOT stderr MATCHES "TAV0LIN_FUZZ needs clang")
    fail("TAV0LIN_FUZZ with g++ was not refused for want of clang:\n${stderr}")
endif()

# Without the door: no door, and none of its packages looked for.
configure(-DBUILD_TESTING=OFF -DTAV0LIN_DOOR=OFF)
if(ninja_file MATCHES "build bin/tav0lin-door:" OR ninja_file MATCHES "tav0lin_door")
    fail("a build with TAV0LIN_DOOR=OFF has the door")
endif()
if(traced MATCHES "pkg_check_modules\\([^)\n]*(libopusenc|nettle)")
    fail("a build with TAV0LIN_DOOR=OFF looks for ${CMAKE_MATCH_1}")
endif()
if(NOT ninja_file MATCHES "build bin/tav0lin:")
    fail("a build with TAV0LIN_DOOR=OFF has no intro")
endif()

# With the tests (the default), warnings as errors: every program and test program is there.
configure(-DTAV0LIN_WERROR=ON)
if(NOT ninja_file MATCHES "-Werror")
    fail("TAV0LIN_WERROR=ON leaves warnings as warnings")
endif()
foreach(target IN LISTS programs test_programs)
    if(NOT ninja_file MATCHES "build bin/${target}[: ]")
        fail("a build with tests has no ${target}")
    endif()
endforeach()
if(NOT traced MATCHES "pkg_check_modules\\([^)\n]*libopusenc")
    fail("a build with the door does not look for libopusenc, so the check above shows nothing")
endif()

file(REMOVE_RECURSE "${TAV0LIN_SCRATCH_DIR}" "${trace}")
if(failures GREATER 0)
    message(FATAL_ERROR "${failures} build option checks failed")
endif()
