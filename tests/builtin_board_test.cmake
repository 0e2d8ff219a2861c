# cmake -DTAV0LIN_SOURCE_DIR=... -DTAV0LIN_SCRATCH_DIR=... -DTAV0LIN_CAPTURE=... -P builtin_board_test.cmake
# A board built in (-DTAV0LIN_BOARD), checked by the build as the programs check it: the
# second-board preset, built in a scratch folder, takes the second test board, whose farewell must
# be what the programs print for the same file; with a bad board the build must stop, with the
# programs' own message.
set(second ${TAV0LIN_SOURCE_DIR}/tests/data/boards/second/board.toml)
set(bad ${TAV0LIN_SOURCE_DIR}/tests/data/boards/bad/board.toml)
set(failures 0)
macro(fail text)
    message(SEND_ERROR "${text}")
    math(EXPR failures "${failures} + 1")
endmacro()

# The preset's build, without the door, which this needs none of.
macro(configure board)
    execute_process(
        COMMAND ${CMAKE_COMMAND} --preset second-board -B ${TAV0LIN_SCRATCH_DIR}
            -DTAV0LIN_DOOR=OFF -DTAV0LIN_BOARD=${board}
        WORKING_DIRECTORY ${TAV0LIN_SOURCE_DIR}
        RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE stderr)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "configuring the second-board preset with ${board} failed:\n${stderr}")
    endif()
endmacro()
macro(build_check)
    execute_process(
        COMMAND ${CMAKE_COMMAND} --build ${TAV0LIN_SCRATCH_DIR} --target tav0lin_builtin_board_check
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
endmacro()

file(REMOVE_RECURSE ${TAV0LIN_SCRATCH_DIR})
configure(${second})
build_check()
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the build refused the second board:\n${output}")
endif()
execute_process(COMMAND ${TAV0LIN_SCRATCH_DIR}/bin/tav0lin-board-check
    OUTPUT_VARIABLE built_in RESULT_VARIABLE result)
execute_process(COMMAND ${TAV0LIN_CAPTURE} --board ${second} --farewell
    OUTPUT_VARIABLE from_file)
if(NOT result EQUAL 0 OR NOT built_in STREQUAL from_file)
    fail("the built-in second board's farewell is not the one tav0lin-capture prints for its file")
endif()

configure(${bad})
build_check()
execute_process(COMMAND ${TAV0LIN_CAPTURE} --board ${bad} --farewell
    OUTPUT_QUIET ERROR_VARIABLE refusal ERROR_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "^tav0lin-capture: " "tav0lin-board-check: " refusal "${refusal}")
# The programs' own line, on a line of its own among the build's output.
string(FIND "\n${output}\n" "\n${refusal}\n" at)
if(result EQUAL 0)
    fail("the build took the bad board ${bad}")
elseif(refusal STREQUAL "" OR at EQUAL -1)
    fail("the build did not refuse ${bad} with '${refusal}':\n${output}")
endif()

# A tune named as the board's own file: the package's board and tune are two files, and the
# board there plays that tune.
set(colliding ${TAV0LIN_SCRATCH_DIR}-colliding)
file(REMOVE_RECURSE ${colliding})
file(READ ${second} second_board)
string(REPLACE "tune = \"second.score\"" "tune = \"tunes/board.toml\"" colliding_board
    "${second_board}")
file(WRITE ${colliding}/board.toml "${colliding_board}")
configure_file(${TAV0LIN_SOURCE_DIR}/tests/data/boards/second/second.score
    ${colliding}/tunes/board.toml COPYONLY)
configure(${colliding}/board.toml)
set(etc ${TAV0LIN_SCRATCH_DIR}/etc-tav0lin)
file(STRINGS ${etc}/board.toml etc_tune REGEX "^tune")
file(STRINGS ${TAV0LIN_SCRATCH_DIR}/debian/conffiles conffiles)
execute_process(COMMAND ${TAV0LIN_CAPTURE} --board ${etc}/board.toml --farewell
    OUTPUT_VARIABLE etc_farewell RESULT_VARIABLE etc_result)
if(NOT etc_tune STREQUAL "tune = \"tune-board.toml\""
        OR NOT conffiles STREQUAL "/etc/tav0lin/board.toml;/etc/tav0lin/tune-board.toml")
    fail("a tune named board.toml went into the package as '${etc_tune}', conffiles '${conffiles}'")
elseif(NOT etc_result EQUAL 0 OR NOT etc_farewell STREQUAL from_file)
    fail("the package's board with a tune named board.toml is refused: ${etc_result}")
else()
    file(SHA256 ${etc}/tune-board.toml etc_sum)
    file(SHA256 ${colliding}/tunes/board.toml tune_sum)
    if(NOT etc_sum STREQUAL tune_sum)
        fail("the package's tune-board.toml is not the board's tune")
    endif()
endif()
file(REMOVE_RECURSE ${colliding})

file(REMOVE_RECURSE ${TAV0LIN_SCRATCH_DIR})
if(failures GREATER 0)
    message(FATAL_ERROR "${failures} built-in board checks failed")
endif()
