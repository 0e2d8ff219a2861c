#pragma once

// Stand-ins for the door's protocol and picture pieces, small enough to be obviously right, and a
// scripted terminal on the far end of a socket pair.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "door/protocol/caller_events.h"

namespace tav0lin::door::testing {

// No line protocol; ESC [ digits ; digits R within one read is a cursor report, an ESC ending a
// read is a lone Esc after 50 ms and so is one before another ESC, every other byte a key.
class StandInProtocol final : public CallerProtocol {
  public:
    static constexpr std::chrono::milliseconds kEscapeWait{50};

    void feed(std::string_view received, SteadyTime now) override {
        if (escapeSince_ && received.starts_with('\x1B')) {
            events_.push_back({CallerEvent::Kind::kLoneEscape});
        }
        escapeSince_.reset();
        for (std::size_t at = 0; at < received.size(); ++at) {
            if (received[at] != '\x1B') {
                events_.push_back(
                    {CallerEvent::Kind::kKey, static_cast<std::uint8_t>(received[at])});
                continue;
            }
            if (at + 1 == received.size()) {
                escapeSince_ = now;
                continue;
            }
            if (received[at + 1] == '\x1B') {
                events_.push_back({CallerEvent::Kind::kLoneEscape});
                continue;
            }
            const std::size_t end = received.find('R', at);
            if (received[at + 1] == '[' && end != std::string_view::npos) {
                events_.push_back({CallerEvent::Kind::kCursorReport});
                at = end;
            }
        }
    }
    std::optional<CallerEvent> next(SteadyTime now) override {
        if (escapeSince_ && now >= *escapeSince_ + kEscapeWait) {
            escapeSince_.reset();
            events_.push_back({CallerEvent::Kind::kLoneEscape});
        }
        if (events_.empty()) {
            return std::nullopt;
        }
        const CallerEvent event = events_.front();
        events_.pop_front();
        return event;
    }
    std::optional<SteadyTime> escapeDue() const override {
        if (!escapeSince_) {
            return std::nullopt;
        }
        return *escapeSince_ + kEscapeWait;
    }
    // Its opening, as telnet's negotiation would be.
    std::string_view replies() const override { return opening_; }
    void clearReplies() override { opening_ = {}; }
    void appendForLink(std::string_view data, std::string& out) const override { out += data; }
    void listen(ReplyListener*) override {}

  private:
    std::deque<CallerEvent> events_;
    std::optional<SteadyTime> escapeSince_;
    std::string_view opening_ = "<hello>";
};

// Every frame as "<frame>" padded to a fixed size; modes that show in the output.
class StandInEncoder final : public FrameEncoder {
  public:
    static constexpr std::string_view kModesOn = "<modes on>";
    static constexpr std::string_view kModesOff = "<modes off>";

    explicit StandInEncoder(std::size_t frameBytes = 64) : bytes_(frameBytes, '.') {
        const std::string_view mark = "<frame>";
        std::copy(mark.begin(), mark.end(), bytes_.begin());
    }
    std::string_view modesOn() const override { return kModesOn; }
    std::string_view modesOff() const override { return kModesOff; }
    void setPalette(const Palette&) override { ++palettesSet; }
    std::span<const std::uint8_t> encode(const Plane&) override {
        ++framesEncoded;
        return bytes_;
    }
    void reset() override { ++resets; }
    std::size_t largestFrameBytes() const override { return bytes_.size(); }
    GraphicsTier tier() const override { return GraphicsTier::kColours16; }
    void showWords(const ShownWords& words) override { name = words.name; }

    int palettesSet = 0;
    std::string name;
    int framesEncoded = 0;
    int resets = 0;

  private:
    std::vector<std::uint8_t> bytes_;
};

inline std::size_t countOf(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// Both ends of a Unix stream socket, as a telnet connection's is one descriptor both ways.
struct SocketPair {
    SocketPair() {
        int ends[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0) {
            door = ends[0];
            terminal = ends[1];
        }
    }
    ~SocketPair() {
        closeDoor();
        closeTerminal();
    }
    // A loopback TCP connection instead, whose terminal end takes little into its buffer: the
    // door's side then sees its bytes leave as the terminal reads them, as over a slow line.
    void useSlowLineTcp() {
        closeDoor();
        closeTerminal();
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(listener);
            return;
        }
        terminal = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        constexpr int kReceiveBytes = 16 * 1024;
        ::setsockopt(terminal, SOL_SOCKET, SO_RCVBUF, &kReceiveBytes, sizeof kReceiveBytes);
        if (::connect(terminal, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            door = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        }
        ::close(listener);
    }
    void closeDoor() {
        if (door >= 0) {
            ::close(door);
            door = -1;
        }
    }
    void closeTerminal() {
        if (terminal >= 0) {
            ::close(terminal);
            terminal = -1;
        }
    }
    int door = -1;
    int terminal = -1;
};

}  // namespace tav0lin::door::testing
