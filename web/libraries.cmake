# libadplug and libbinio for the web page, compiled from the Debian sources of the versions the
# native build links (scripts/web.sh fetches them), so the page plays the same player and chip
# code as the intro. Only the files the RAD player and the Nuked OPL3 need are built. The module
# fuzzers (scripts/fuzz.sh) build them the same way, instrumented with the rest.
set(TAV0LIN_ADPLUG_SOURCE "" CACHE PATH "Unpacked Debian source of adplug")
set(TAV0LIN_BINIO_SOURCE "" CACHE PATH "Unpacked Debian source of libbinio")
foreach(dir TAV0LIN_ADPLUG_SOURCE TAV0LIN_BINIO_SOURCE)
    if(NOT EXISTS "${${dir}}/src")
        message(FATAL_ERROR "${dir} must name an unpacked source folder (scripts/web.sh and scripts/fuzz.sh set it)")
    endif()
endforeach()
enable_language(C)

# The same configuration as Debian's libbinio-dev: binio.h is made from binio.h.in.
set(ENABLE_STRING 1)
set(ENABLE_IOSTREAM 0)
set(ISO_STDLIB 1)
set(WITH_MATH 1)
set(TYPE_INT "long long")
set(TYPE_FLOAT "long double")
set(tav0lin_library_include ${CMAKE_BINARY_DIR}/library-include)
configure_file(${TAV0LIN_BINIO_SOURCE}/src/binio.h.in ${tav0lin_library_include}/binio/binio.h @ONLY)
# The program includes the player's headers as <adplug/...>, as installed.
file(MAKE_DIRECTORY ${tav0lin_library_include})
file(CREATE_LINK ${TAV0LIN_ADPLUG_SOURCE}/src ${tav0lin_library_include}/adplug SYMBOLIC)

set(tav0lin_adplug_src ${TAV0LIN_ADPLUG_SOURCE}/src)
set(tav0lin_binio_src ${TAV0LIN_BINIO_SOURCE}/src)
add_library(tav0lin_adplug STATIC
    ${tav0lin_adplug_src}/rad2.cpp ${tav0lin_adplug_src}/player.cpp
    ${tav0lin_adplug_src}/fprovide.cpp ${tav0lin_adplug_src}/nemuopl.cpp
    ${tav0lin_adplug_src}/nukedopl.c ${tav0lin_adplug_src}/debug.c
    ${tav0lin_binio_src}/binio.cpp ${tav0lin_binio_src}/binstr.cpp
    ${tav0lin_binio_src}/binfile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/player_database.cpp)
set_target_properties(tav0lin_adplug PROPERTIES CXX_STANDARD 14 CXX_EXTENSIONS OFF)
# Their own code, kept as Debian ships it: their warnings are not ours to fix.
target_compile_options(tav0lin_adplug PRIVATE -w)
target_compile_definitions(tav0lin_adplug PUBLIC stricmp=strcasecmp)
target_include_directories(tav0lin_adplug SYSTEM PUBLIC
    ${tav0lin_library_include} ${tav0lin_library_include}/binio ${tav0lin_binio_src}
    ${tav0lin_adplug_src})
add_library(PkgConfig::ADPLUG ALIAS tav0lin_adplug)
