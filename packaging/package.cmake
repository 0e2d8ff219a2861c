# Removing what `cmake --install` put down, and the Debian package (scripts/package.sh runs CPack).

# `cmake --build BUILD --target uninstall` removes the files the last `cmake --install` of this
# build listed in its install_manifest.txt, under whatever prefix and DESTDIR it used.
configure_file(${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake.in ${CMAKE_BINARY_DIR}/uninstall.cmake
    @ONLY)
add_custom_target(uninstall COMMAND ${CMAKE_COMMAND} -P ${CMAKE_BINARY_DIR}/uninstall.cmake
    VERBATIM)

# The package's own version, after the upstream one: the changelog's first entry must carry
# both, as Debian reads the package's history from it.
set(TAV0LIN_DEBIAN_REVISION 1)
set(TAV0LIN_DEBIAN_CHANGELOG ${CMAKE_CURRENT_LIST_DIR}/changelog.Debian)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TAV0LIN_DEBIAN_CHANGELOG})
file(STRINGS ${TAV0LIN_DEBIAN_CHANGELOG} tav0lin_changelog_top LIMIT_COUNT 1)
set(tav0lin_package_version "${PROJECT_VERSION}-${TAV0LIN_DEBIAN_REVISION}")
if(NOT tav0lin_changelog_top MATCHES "^tav0lin \\(${tav0lin_package_version}\\) ")
    message(FATAL_ERROR "packaging/changelog.Debian starts with '${tav0lin_changelog_top}', not an "
        "entry for tav0lin ${tav0lin_package_version}: add one for the new version")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tav0lin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "the tav0lin developers <sysop@tav0lin.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "1990s DOS-style BBS intro with a plasma tunnel and FM music")
set(CPACK_PACKAGE_DESCRIPTION "\
tav0lin is the intro of the tav0lin bulletin-board system, the way a 1990s DOS
BBS advertised itself: a 320x200, 256-colour show with a flowing plasma tunnel,
the board's name in fat-pixel letters and seven cycling captions, to an FM tune
played on an emulated OPL chip. Esc ends it, and the terminal shows a farewell.
.
tav0lin-door shows the same intro to a BBS's callers in their own terminals
(sixel pictures or colour text, the tune for SyncTERM), from a DOOR32.SYS drop
file or over telnet. tav0lin-capture writes its frames as PNG files, its music
as WAV and, with ffmpeg, a video of it; tav0lin-compose compiles the tune's
text score. The board it shows is read from /etc/tav0lin/board.toml. (The same
intro also builds from the source as a static web page.)")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The package's file name, Debian's NAME_VERSION-REVISION_ARCH.deb, set here rather than left to
# CPack, and written beside the build for scripts/package.sh and the release check to read.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE tav0lin_debian_architecture
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE tav0lin_dpkg_result ERROR_QUIET)
if(NOT tav0lin_dpkg_result EQUAL 0 OR NOT tav0lin_debian_architecture)
    message(FATAL_ERROR "dpkg --print-architecture did not name the machine's architecture, "
        "which the Debian package's name carries")
endif()
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${tav0lin_debian_architecture})
set(TAV0LIN_PACKAGE_FILE_NAME
    "tav0lin_${tav0lin_package_version}_${tav0lin_debian_architecture}.deb")
set(CPACK_DEBIAN_FILE_NAME ${TAV0LIN_PACKAGE_FILE_NAME})
file(WRITE ${CMAKE_BINARY_DIR}/debian/package-file-name "${TAV0LIN_PACKAGE_FILE_NAME}\n")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TAV0LIN_DEBIAN_REVISION})
# Not "games": nothing here is played, and Debian keeps that section for programs in /usr/games.
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps names the libraries the programs link, at the versions they need.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ffmpeg)
# The launcher's --farewell-screen draws the farewell with the VGA console font from console-data;
# dpkg-shlibdeps adds the libraries after it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS console-data)
# What Debian asks of the staged tree beyond `cmake --install`: compressed manual pages, the
# licence as the package's copyright file, and the changelog.
# (CPack passes on every CPACK_ variable, these to the script too.)
set(CPACK_TAV0LIN_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_TAV0LIN_CHANGELOG ${TAV0LIN_DEBIAN_CHANGELOG})
set(CPACK_TAV0LIN_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_TAV0LIN_MANDIR ${CMAKE_INSTALL_MANDIR})
find_program(CPACK_TAV0LIN_GZIP gzip REQUIRED)
# The board in /etc/tav0lin, where the programs look before their built-in board: conffiles,
# which an upgrade leaves as the sysop edited them.
set(CPACK_TAV0LIN_ETC_DIR ${TAV0LIN_ETC_DIR})
set(CPACK_TAV0LIN_ETC_FILES ${TAV0LIN_ETC_FILES})
set(tav0lin_conffiles "")
foreach(file IN LISTS TAV0LIN_ETC_FILES)
    string(APPEND tav0lin_conffiles "/etc/tav0lin/${file}\n")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "${tav0lin_conffiles}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian_stage.cmake)
include(CPack)
