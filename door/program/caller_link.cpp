#include "door/program/caller_link.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tav0lin::door {

namespace {

// Sets O_NONBLOCK; returns the flags before, or -1 for a descriptor that takes none.
int makeNonBlocking(int descriptor) {
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags == -1 || ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) == -1) {
        return -1;
    }
    return flags;
}

// SIOCOUTQ for a socket, FIONREAD (which a pipe answers at either end) for a pipe, TIOCOUTQ for
// a terminal; 0 for anything else.
unsigned long unsentRequestFor(int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        return 0;
    }
    if (S_ISSOCK(status.st_mode)) {
        return SIOCOUTQ;
    }
    if (S_ISFIFO(status.st_mode)) {
        return FIONREAD;
    }
    if (S_ISCHR(status.st_mode) && ::isatty(descriptor)) {
        return TIOCOUTQ;
    }
    return 0;
}

}  // namespace

bool isCarrierLoss(int error) {
    switch (error) {
        case EPIPE:
        case ECONNRESET:
        case ECONNABORTED:
        case ENOTCONN:
        case ESHUTDOWN:
        case ETIMEDOUT:
        case EHOSTUNREACH:
        case ENETDOWN:
        case ENETUNREACH:
        case EIO:  // the other side of a pty closed
        case ENXIO:
        case EBADF: return true;
        default: return false;
    }
}

CallerLink::CallerLink(int input, int output) : input_(input), output_(output) {
    termios modes{};
    if (::isatty(input_) && ::tcgetattr(input_, &modes) == 0) {
        terminalModes_ = modes;
        // Raw as cfmakeraw makes it, but the output keeps its processing: the door sends CR LF
        // itself, and a terminal's ONLCR then changes nothing.
        modes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                                ICRNL | IXON);
        modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        modes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
        modes.c_cflag |= CS8;
        modes.c_cc[VMIN] = 1;
        modes.c_cc[VTIME] = 0;
        ::tcsetattr(input_, TCSANOW, &modes);
    }
    inputFlags_ = makeNonBlocking(input_);
    outputFlags_ = output_ == input_ ? -1 : makeNonBlocking(output_);
    unsentRequest_ = unsentRequestFor(output_);
}

CallerLink::~CallerLink() {
    if (outputFlags_ != -1) {
        ::fcntl(output_, F_SETFL, outputFlags_);
    }
    if (inputFlags_ != -1) {
        ::fcntl(input_, F_SETFL, inputFlags_);
    }
    if (terminalModes_) {
        ::tcsetattr(input_, TCSADRAIN, &*terminalModes_);
    }
}

LinkReadiness CallerLink::wait(std::chrono::milliseconds timeout, bool wantWrite) const {
    const auto writeEvents = static_cast<short>(wantWrite ? POLLOUT : 0);
    pollfd watched[2] = {{input_, POLLIN, 0}, {output_, writeEvents, 0}};
    const nfds_t count = wantWrite ? 2 : 1;
    LinkReadiness ready;
    if (::poll(watched, count, static_cast<int>(timeout.count())) <= 0) {
        return ready;
    }
    ready.readable = (watched[0].revents & POLLIN) != 0;
    // A hang-up with bytes still unread is read first; the read then finds the end.
    ready.hungUp = !ready.readable && (watched[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    if (wantWrite) {
        // A failed output is found by the write that follows.
        ready.writable = (watched[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
    }
    return ready;
}

LinkRead CallerLink::read(std::span<char> buffer) const {
    for (;;) {
        const ssize_t got = ::read(input_, buffer.data(), buffer.size());
        if (got > 0) {
            return {static_cast<std::size_t>(got), false};
        }
        if (got == 0) {
            return {0, true};
        }
        if (errno == EINTR) {
            continue;
        }
        return {0, errno != EAGAIN && errno != EWOULDBLOCK};
    }
}

WriteOutcome CallerLink::write(std::span<const std::uint8_t> bytes) const {
    WriteOutcome outcome;
    while (outcome.written < bytes.size()) {
        const ssize_t written =
            ::write(output_, bytes.data() + outcome.written, bytes.size() - outcome.written);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                outcome.error = errno;
            }
            break;
        }
        if (written == 0) {
            break;
        }
        outcome.written += static_cast<std::size_t>(written);
    }
    return outcome;
}

std::optional<std::size_t> CallerLink::unsentBytes() const {
    int unsent = 0;
    if (unsentRequest_ == 0 || ::ioctl(output_, unsentRequest_, &unsent) != 0 || unsent < 0) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(unsent);
}

}  // namespace tav0lin::door
