# Installs tav0lin.desktop with Exec naming the installed intro. Run by `cmake --install`, after
# packaging/CMakeLists.txt has set the tav0lin_* variables.
set(intro "${tav0lin_bindir}/tav0lin")
if(NOT IS_ABSOLUTE "${tav0lin_bindir}")
    set(intro "${CMAKE_INSTALL_PREFIX}/${intro}")
endif()
if(intro MATCHES "[\n\r]")
    message(FATAL_ERROR "a launcher cannot name a program whose path holds a line break: ${intro}")
endif()
# The launcher format reserves some characters: such a path goes in double quotes with ", `, $
# and \ escaped, and then every \ is escaped again as the value is a string. % is always doubled.
if(intro MATCHES "^[A-Za-z0-9/._+@=:,-]+$")
    set(TAV0LIN_EXEC "${intro}")
else()
    string(REGEX REPLACE "([\"`$\\])" "\\\\\\1" quoted "${intro}")
    string(REPLACE "\\" "\\\\" quoted "${quoted}")
    set(TAV0LIN_EXEC "\"${quoted}\"")
endif()
string(REPLACE "%" "%%" TAV0LIN_EXEC "${TAV0LIN_EXEC}")
configure_file("${tav0lin_launcher_template}" "${tav0lin_launcher_stage}/tav0lin.desktop" @ONLY)
set(applications "${tav0lin_applications_dir}")
if(NOT IS_ABSOLUTE "${applications}")
    set(applications "${CMAKE_INSTALL_PREFIX}/${applications}")
endif()
file(INSTALL DESTINATION "${applications}" TYPE FILE
    FILES "${tav0lin_launcher_stage}/tav0lin.desktop")
