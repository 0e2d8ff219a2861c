# Packs the site folder TAV0LIN_SITE_DIR as TAV0LIN_ARCHIVE_NAME/ into TAV0LIN_ARCHIVE_NAME.tar.gz
# and .zip in TAV0LIN_ARCHIVE_DIR. Each archive is made under a temporary name and renamed when
# complete, so a failed run never leaves one half-written.
set(stage "${TAV0LIN_ARCHIVE_DIR}/archive-stage")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}")
file(COPY "${TAV0LIN_SITE_DIR}/" DESTINATION "${stage}/${TAV0LIN_ARCHIVE_NAME}")
foreach(format gnutar zip)
    if(format STREQUAL zip)
        set(archive "${TAV0LIN_ARCHIVE_DIR}/${TAV0LIN_ARCHIVE_NAME}.zip")
        set(flags cf)
    else()
        set(archive "${TAV0LIN_ARCHIVE_DIR}/${TAV0LIN_ARCHIVE_NAME}.tar.gz")
        set(flags czf)
    endif()
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E tar ${flags} "${archive}.partial" --format=${format}
            "${TAV0LIN_ARCHIVE_NAME}"
        WORKING_DIRECTORY "${stage}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        file(REMOVE "${archive}.partial")
        file(REMOVE_RECURSE "${stage}")
        message(FATAL_ERROR "could not write ${archive}")
    endif()
    file(RENAME "${archive}.partial" "${archive}")
    message(STATUS "Wrote ${archive}")
endforeach()
file(REMOVE_RECURSE "${stage}")
