# The DOS program's compilers: Debian's g++ (with g++-multilib's 32-bit headers) for real-mode
# code and nasm, linked by GNU ld into a flat .COM image. The real-mode flags are the project's
# own (dos/program/CMakeLists.txt), so that a change to them rebuilds.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_NASM_COMPILER nasm)
set(CMAKE_ASM_NASM_OBJECT_FORMAT elf32)
# Nothing links in the compiler's checks: the program has its own start and no C library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
