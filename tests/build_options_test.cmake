# cmake -DTAV0LIN_SOURCE_DIR=... -DTAV0LIN_SCRATCH_DIR=... -P build_options_test.cmake
# A build without tests (as scripts/run.sh configures it) looks for none of the tests' packages
# and has no test or benchmark targets; warnings become errors only when asked; the fuzzers,
# which need clang, come only when asked, and not with another compiler.
set(failures 0)
macro(fail text)
    message(SEND_ERROR "${text}")
    math(EXPR failures "${failures} + 1")
endmacro()

file(REMOVE_RECURSE "${TAV0LIN_SCRATCH_DIR}")
set(trace "${TAV0LIN_SCRATCH_DIR}-trace.txt")
macro(configure)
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
foreach(target tav0lin_tests tav0lin_board_tests tav0lin_bench)
    if(ninja_file MATCHES "${target}")
        fail("a build without tests has the target ${target}")
    endif()
endforeach()
if(NOT ninja_file MATCHES "build bin/tav0lin:")
    fail("a build without tests has no intro")
endif()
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

configure(-DTAV0LIN_WERROR=ON)
if(NOT ninja_file MATCHES "-Werror")
    fail("TAV0LIN_WERROR=ON leaves warnings as warnings")
endif()

file(REMOVE_RECURSE "${TAV0LIN_SCRATCH_DIR}" "${trace}")
if(failures GREATER 0)
    message(FATAL_ERROR "${failures} build option checks failed")
endif()
