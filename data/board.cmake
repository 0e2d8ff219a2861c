# The board's own details: the dial-in number (caption 0 and the farewell), the node address in
# the raVelund network (caption 4 and the farewell) and the web address (the farewell). Each is
# checked against what the captions and the farewell can show.

set(TAV0LIN_SHIPPED_PHONE "555-010274")
set(TAV0LIN_SHIPPED_NODE "7:555/13")
set(TAV0LIN_SHIPPED_WEB "www.tav0lin.example")

# The large renderer draws n characters 23n + 1 pixels wide, the small one 15n + 1, and the
# network caption puts "ravelund " before the address: both must fit in 320 pixels.
set(TAV0LIN_PHONE_MAX_CHARACTERS 13)
set(TAV0LIN_NODE_MAX_CHARACTERS 12)
set(TAV0LIN_WEB_MAX_CHARACTERS 60)

# Sets out to one line saying why value cannot be shown as option, or to "" when it can.
function(tav0lin_board_problem out option value)
    string(LENGTH "${value}" length)
    set(shown "${option} \"${value}\"")
    set(problem "")
    if(option STREQUAL "TAV0LIN_PHONE")
        if(length EQUAL 0 OR length GREATER TAV0LIN_PHONE_MAX_CHARACTERS)
            string(CONCAT problem "${shown} has ${length} characters; the number needs 1 to "
                "${TAV0LIN_PHONE_MAX_CHARACTERS} to fit its caption")
        elseif(NOT value MATCHES "^[0-9-]+$")
            string(CONCAT problem "${shown}: the number may hold only digits and \"-\"")
        endif()
    elseif(option STREQUAL "TAV0LIN_NODE")
        if(NOT value MATCHES "^[0-9:/]*$")
            string(CONCAT problem
                "${shown}: the node address may hold only digits, \":\" and \"/\"")
        elseif(NOT value MATCHES "^[0-9]+:[0-9]+/[0-9]+$")
            string(CONCAT problem
                "${shown}: the node address takes the form zone:net/node, as in 2:250/1")
        elseif(length GREATER TAV0LIN_NODE_MAX_CHARACTERS)
            string(CONCAT problem "${shown} has ${length} characters; at most "
                "${TAV0LIN_NODE_MAX_CHARACTERS} fit after \"ravelund \" in its caption")
        endif()
    elseif(option STREQUAL "TAV0LIN_WEB")
        # Printable ASCII, space to "~", without the "$" that ends the stored farewell.
        if(length EQUAL 0 OR length GREATER TAV0LIN_WEB_MAX_CHARACTERS)
            string(CONCAT problem "${shown} has ${length} characters; the web address needs 1 to "
                "${TAV0LIN_WEB_MAX_CHARACTERS}")
        elseif(NOT value MATCHES "^[ -#%-~]+$")
            string(CONCAT problem "${shown}: the web address may hold only printable ASCII characters "
                "other than \"$\"")
        endif()
    else()
        message(FATAL_ERROR "tav0lin_board_problem: unknown option ${option}")
    endif()
    set(${out} "${problem}" PARENT_SCOPE)
endfunction()

# Stops the configuration at the first detail that cannot be shown.
function(tav0lin_check_board)
    foreach(option TAV0LIN_PHONE TAV0LIN_NODE TAV0LIN_WEB)
        tav0lin_board_problem(problem ${option} "${${option}}")
        if(NOT problem STREQUAL "")
            message(FATAL_ERROR "${problem}")
        endif()
    endforeach()
endfunction()

# The details as C string literals for data/board.h.
function(tav0lin_c_string_literal out value)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()
