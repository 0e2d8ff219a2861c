# Run by CPack on the staged tree before it makes the Debian package: what Debian asks beyond
# `cmake --install`. The manual pages are compressed (gzip -9n: no name or time inside, so the
# package is the same on every build) and a page that only points at another (.so) becomes a
# link to it; the licence becomes the package's copyright file; the changelog goes in beside it,
# and the BBS guide is compressed as Debian's larger documents are;
# the board goes into /etc/tav0lin.
set(stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${stage}/${CPACK_TAV0LIN_DOCDIR}")
if(NOT EXISTS "${doc}/LICENSE")
    message(FATAL_ERROR "the staged tree has no ${CPACK_TAV0LIN_DOCDIR}/LICENSE under ${stage}")
endif()

function(gzip_into from to)
    execute_process(COMMAND "${CPACK_TAV0LIN_GZIP}" -9nc "${from}" OUTPUT_FILE "${to}"
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "gzip could not compress ${from}")
    endif()
endfunction()

file(GLOB_RECURSE pages "${stage}/${CPACK_TAV0LIN_MANDIR}/*.[1-9]")
foreach(page IN LISTS pages)
    file(STRINGS "${page}" lines LIMIT_COUNT 2)
    if(lines MATCHES "^\\.so man[1-9]/([^/;]+)$")
        file(REMOVE "${page}")
        file(CREATE_LINK "${CMAKE_MATCH_1}.gz" "${page}.gz" SYMBOLIC)
    else()
        gzip_into("${page}" "${page}.gz")
        file(REMOVE "${page}")
    endif()
endforeach()

file(RENAME "${doc}/LICENSE" "${doc}/copyright")
gzip_into("${CPACK_TAV0LIN_CHANGELOG}" "${doc}/changelog.Debian.gz")
gzip_into("${doc}/bbs.md" "${doc}/bbs.md.gz")
file(REMOVE "${doc}/bbs.md")
# The DOS program's page, where the package carries the program.
if(EXISTS "${doc}/dos.md")
    gzip_into("${doc}/dos.md" "${doc}/dos.md.gz")
    file(REMOVE "${doc}/dos.md")
endif()

foreach(file IN LISTS CPACK_TAV0LIN_ETC_FILES)
    file(COPY "${CPACK_TAV0LIN_ETC_DIR}/${file}"
        DESTINATION "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/etc/tav0lin"
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
