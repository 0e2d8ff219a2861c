// What a hosted C++ library gives the shared intro, for the DOS program, which links none: the
// allocator (a bump over the far memory past the program's segment, only ever used before the
// machine is touched and after it is given back), the pure-virtual trap, the library's error
// exits and the 64-bit division that libgcc has only as protected-mode code.
#include "dos/hosted.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>

#include "dos/pc_ports.h"

namespace tav0lin::dos {

namespace {

struct Heap {
    std::uint32_t next = 0;
    std::uint32_t end = 0;
};
Heap heap;

constexpr std::uint32_t kAlignment = 16;

[[noreturn]] void fail(const char* what) {
    // The message is in the program's segment, where DOS's write can reach it.
    std::uint32_t length = 0;
    while (what[length] != '\0') {
        ++length;
    }
    dosWrite("tav0lin: ", 9);
    dosWrite(what, length);
    dosWrite("\r\n", 2);
    dosExit(1);
}

struct Quotient {
    std::uint64_t quotient;
    std::uint64_t remainder;
};

// Long division one bit at a time, in the 32-bit operations real mode runs.
Quotient divide(std::uint64_t dividend, std::uint64_t divisor) {
    if (divisor == 0) {
        fail("division by zero");
    }
    Quotient result{0, 0};
    for (int bit = 63; bit >= 0; --bit) {
        result.remainder = result.remainder << 1 | (dividend >> bit & 1);
        if (result.remainder >= divisor) {
            result.remainder -= divisor;
            result.quotient |= std::uint64_t{1} << bit;
        }
    }
    return result;
}

std::uint64_t magnitude(std::int64_t value) {
    const auto bits = static_cast<std::uint64_t>(value);
    return value < 0 ? ~bits + 1 : bits;
}

std::int64_t withSign(std::uint64_t value, bool negative) {
    return static_cast<std::int64_t>(negative ? ~value + 1 : value);
}

}  // namespace

void startHeap(void* begin, std::uint32_t bytes) {
    heap.next = reinterpret_cast<std::uint32_t>(begin);
    heap.end = heap.next + bytes;
}

}  // namespace tav0lin::dos

void* operator new(std::size_t bytes) {
    using tav0lin::dos::heap;
    const std::uint32_t start =
        (heap.next + tav0lin::dos::kAlignment - 1) & ~(tav0lin::dos::kAlignment - 1);
    if (start > heap.end || bytes > heap.end - start) {
        tav0lin::dos::fail("out of memory");
    }
    heap.next = start + bytes;
    return reinterpret_cast<void*>(start);
}

// A bump allocator gives nothing back: the program allocates only at its start and its end.
void operator delete(void* /*pointer*/) noexcept {}
void operator delete(void* /*pointer*/, std::size_t /*bytes*/) noexcept {}

extern "C" {

void __cxa_pure_virtual() {
    tav0lin::dos::fail("pure virtual function called");
}

std::uint64_t __udivdi3(std::uint64_t dividend, std::uint64_t divisor) {
    return tav0lin::dos::divide(dividend, divisor).quotient;
}
std::uint64_t __umoddi3(std::uint64_t dividend, std::uint64_t divisor) {
    return tav0lin::dos::divide(dividend, divisor).remainder;
}
std::int64_t __divdi3(std::int64_t dividend, std::int64_t divisor) {
    using namespace tav0lin::dos;
    return withSign(divide(magnitude(dividend), magnitude(divisor)).quotient,
                    (dividend < 0) != (divisor < 0));
}
std::int64_t __moddi3(std::int64_t dividend, std::int64_t divisor) {
    using namespace tav0lin::dos;
    return withSign(divide(magnitude(dividend), magnitude(divisor)).remainder, dividend < 0);
}
}

// The wall clock, as the BIOS keeps it: the time since midnight, in its 18.2 ticks a second.
std::chrono::system_clock::time_point std::chrono::system_clock::now() noexcept {
    // 65,536 timer clocks of 1,193,182 Hz a tick.
    constexpr std::uint64_t kTickNanoseconds = 54'925'494;
    return time_point{std::chrono::nanoseconds{
        static_cast<std::int64_t>(std::uint64_t{dosBiosTicks()} * kTickNanoseconds)}};
}

// The library's exits where a hosted program would throw: its one line, then status 1.
namespace std {
void __throw_length_error(const char* what) {
    tav0lin::dos::fail(what);
}
void __throw_logic_error(const char* what) {
    tav0lin::dos::fail(what);
}
void __throw_out_of_range_fmt(const char* what, ...) {
    tav0lin::dos::fail(what);
}
void __throw_bad_alloc() {
    tav0lin::dos::fail("out of memory");
}
void __throw_bad_array_new_length() {
    tav0lin::dos::fail("bad array new length");
}
void __throw_bad_optional_access() {
    tav0lin::dos::fail("bad optional access");
}
}  // namespace std
