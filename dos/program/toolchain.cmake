# Real-mode code for a 386 from Debian's g++ (with g++-multilib's 32-bit headers): 16-bit code
# with 32-bit operands and addresses, as Linux's own real-mode start-up is built, linked by GNU
# ld into a flat .COM image.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_NASM_COMPILER nasm)
# The assembler addresses string instructions (rep movs, rep stos) and absolute operands with 16
# bits in real mode, which reach only the first 64 KB: block moves and fills go to the program's
# own memcpy and memset, written with 32-bit addresses, and an absolute address that does not
# fit stops the build.
# Nothing links in the compiler's checks: the program has its own start and no C library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_CXX_FLAGS_INIT "-m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-pic \
-fno-asynchronous-unwind-tables -fno-stack-protector -fno-threadsafe-statics -fcf-protection=none \
-ffunction-sections -fdata-sections -mstringop-strategy=libcall -Wa,--fatal-warnings")
set(CMAKE_ASM_NASM_OBJECT_FORMAT elf32)
