# cmake -DTAV0LIN_SOURCE_DIR=... -DTAV0LIN_SCRATCH_DIR=... -P board_options_test.cmake
# Every refused board detail gets its own message; every accepted one none; and a real
# configuration with a refused value stops with that message.
include(${TAV0LIN_SOURCE_DIR}/data/board.cmake)

set(failures 0)
macro(expect_problem option value expected)
    tav0lin_board_problem(got ${option} "${value}")
    if(NOT got STREQUAL "${expected}")
        message(SEND_ERROR "${option} \"${value}\":\n  expected: ${expected}\n  got:      ${got}")
        math(EXPR failures "${failures} + 1")
    endif()
endmacro()

# Accepted: the shipped details, the longest that fit, and other shapes.
expect_problem(TAV0LIN_PHONE "555-010274" "")
expect_problem(TAV0LIN_PHONE "7" "")
expect_problem(TAV0LIN_PHONE "1-555-0199-00" "")
expect_problem(TAV0LIN_PHONE "--" "")
expect_problem(TAV0LIN_NODE "7:555/13" "")
expect_problem(TAV0LIN_NODE "1:2/3" "")
expect_problem(TAV0LIN_NODE "21:2500/1000" "")
expect_problem(TAV0LIN_WEB "www.tav0lin.example" "")
expect_problem(TAV0LIN_WEB "x" "")
expect_problem(TAV0LIN_WEB "telnet://bbs.example.org:23 \"node 2\" \\ ~sysop; 100% [ok]" "")
string(REPEAT "w" 60 longest_web)
expect_problem(TAV0LIN_WEB "${longest_web}" "")

# Refused, each with what to change.
expect_problem(TAV0LIN_PHONE ""
    "TAV0LIN_PHONE \"\" has 0 characters; the number needs 1 to 13 to fit its caption")
expect_problem(TAV0LIN_PHONE "1-555-0199-001"
    "TAV0LIN_PHONE \"1-555-0199-001\" has 14 characters; the number needs 1 to 13 to fit its caption")
expect_problem(TAV0LIN_PHONE "555 0199"
    "TAV0LIN_PHONE \"555 0199\": the number may hold only digits and \"-\"")
expect_problem(TAV0LIN_PHONE "+49-555"
    "TAV0LIN_PHONE \"+49-555\": the number may hold only digits and \"-\"")
expect_problem(TAV0LIN_PHONE "555;0199"
    "TAV0LIN_PHONE \"555;0199\": the number may hold only digits and \"-\"")
expect_problem(TAV0LIN_NODE "2:250/1.5"
    "TAV0LIN_NODE \"2:250/1.5\": the node address may hold only digits, \":\" and \"/\"")
expect_problem(TAV0LIN_NODE "2 250 1"
    "TAV0LIN_NODE \"2 250 1\": the node address may hold only digits, \":\" and \"/\"")
expect_problem(TAV0LIN_NODE ""
    "TAV0LIN_NODE \"\": the node address takes the form zone:net/node, as in 2:250/1")
expect_problem(TAV0LIN_NODE "250/1"
    "TAV0LIN_NODE \"250/1\": the node address takes the form zone:net/node, as in 2:250/1")
expect_problem(TAV0LIN_NODE "2:250:1"
    "TAV0LIN_NODE \"2:250:1\": the node address takes the form zone:net/node, as in 2:250/1")
expect_problem(TAV0LIN_NODE "2:/1"
    "TAV0LIN_NODE \"2:/1\": the node address takes the form zone:net/node, as in 2:250/1")
expect_problem(TAV0LIN_NODE "21:25000/1000"
    "TAV0LIN_NODE \"21:25000/1000\" has 13 characters; at most 12 fit after \"ravelund \" in its caption")
expect_problem(TAV0LIN_WEB ""
    "TAV0LIN_WEB \"\" has 0 characters; the web address needs 1 to 60")
expect_problem(TAV0LIN_WEB "${longest_web}w"
    "TAV0LIN_WEB \"${longest_web}w\" has 61 characters; the web address needs 1 to 60")
expect_problem(TAV0LIN_WEB "pay.example/$5"
    "TAV0LIN_WEB \"pay.example/$5\": the web address may hold only printable ASCII characters other than \"$\"")
expect_problem(TAV0LIN_WEB "bbs.example\tnode"
    "TAV0LIN_WEB \"bbs.example\tnode\": the web address may hold only printable ASCII characters other than \"$\"")
expect_problem(TAV0LIN_WEB "bbs.example\n"
    "TAV0LIN_WEB \"bbs.example\n\": the web address may hold only printable ASCII characters other than \"$\"")
expect_problem(TAV0LIN_WEB "bbs.exämple"
    "TAV0LIN_WEB \"bbs.exämple\": the web address may hold only printable ASCII characters other than \"$\"")

# The options are checked when the build is configured, before anything else is looked for.
file(REMOVE_RECURSE "${TAV0LIN_SCRATCH_DIR}")
execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${TAV0LIN_SOURCE_DIR} -B ${TAV0LIN_SCRATCH_DIR}
        "-DTAV0LIN_NODE=2:250.1"
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE stderr)
file(REMOVE_RECURSE "${TAV0LIN_SCRATCH_DIR}")
if(result EQUAL 0)
    message(SEND_ERROR "configuring with TAV0LIN_NODE=2:250.1 succeeded")
    math(EXPR failures "${failures} + 1")
endif()
string(FIND "${stderr}" "TAV0LIN_NODE \"2:250.1\": the node address may hold only digits" at)
if(at EQUAL -1)
    message(SEND_ERROR "configuring with TAV0LIN_NODE=2:250.1 did not say why:\n${stderr}")
    math(EXPR failures "${failures} + 1")
endif()

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} board option checks failed")
endif()
