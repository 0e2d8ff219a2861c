# Run after TAV0LIN.COM is linked: no object may hold a string instruction (movs, stos, lods,
# scas, cmps, ins, outs) with 16-bit addresses, which reach only the first 64 KB of the program's
# segment and so would write the buffers past it in the wrong place. The compiler writes none
# (its block moves and fills call memcpy and memset); this keeps it so. start.asm's own are
# written for the addresses they use and are not looked at.
#   cmake -DOBJDUMP=... -DOBJECTS=a.o;b.o -P string_instructions.cmake
set(found "")
list(FILTER OBJECTS EXCLUDE REGEX "\\.asm\\.obj$")
foreach(object IN LISTS OBJECTS)
    execute_process(COMMAND ${OBJDUMP} -d -M data16,addr16 ${object}
        OUTPUT_VARIABLE listing RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${OBJDUMP} could not read ${object}")
    endif()
    string(REGEX MATCHALL "[^\n]*(movs|stos|lods|scas|cmps|ins|outs)[bwl]? [^\n]*\\(%[ds]i\\)[^\n]*"
        lines "${listing}")
    foreach(line IN LISTS lines)
        get_filename_component(name ${object} NAME)
        string(STRIP "${line}" line)
        string(APPEND found "\n  ${name}: ${line}")
    endforeach()
endforeach()
if(found)
    message(FATAL_ERROR "string instructions with 16-bit addresses:${found}")
endif()
