#pragma once

// Telnet (RFC 854) for a door behind a TCP listener: the greeting that asks for an 8-bit clean
// line, output escaping, and an input filter that strips every command and answers the client's
// requests. Pure: the door program does the reads and writes.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tav0lin::door {

inline constexpr std::uint8_t kTelnetSe = 240;
inline constexpr std::uint8_t kTelnetSb = 250;
inline constexpr std::uint8_t kTelnetWill = 251;
inline constexpr std::uint8_t kTelnetWont = 252;
inline constexpr std::uint8_t kTelnetDo = 253;
inline constexpr std::uint8_t kTelnetDont = 254;
inline constexpr std::uint8_t kTelnetIac = 255;

inline constexpr std::uint8_t kTelnetOptionBinary = 0;
inline constexpr std::uint8_t kTelnetOptionEcho = 1;
inline constexpr std::uint8_t kTelnetOptionSuppressGoAhead = 3;

// The door's opening: IAC WILL ECHO, WILL SGA, DO SGA, WILL BINARY, DO BINARY. The server
// echoes (that is, nothing: the client must not echo keys over the picture), no go-aheads, and
// 8-bit data both ways.
std::string_view telnetGreeting();

// Whether the data is sent as binary (RFC 856) or as the network virtual terminal's text, where
// a bare CR must be followed by NUL.
enum class TelnetText : std::uint8_t { kBinary, kNetworkVirtualTerminal };

// Appends `data` to `out` as telnet sends it: every 0xFF doubled, and for NVT text a CR that is
// not followed by LF sent as CR NUL.
void appendTelnetEscaped(std::string_view data, TelnetText text, std::string& out);

// What one filter call did: `consumed` bytes of the received ones were read, `dataSize` bytes of
// the caller's data were written.
struct TelnetFiltered {
    std::size_t consumed = 0;
    std::size_t dataSize = 0;
};

// The input side of a telnet connection, across reads. Strips negotiations, commands and
// subnegotiations of any length (discarded as they stream, never buffered), turns IAC IAC into
// one 0xFF byte, CR NUL and CR LF into CR while the client sends NVT text, and keeps the option
// states that the greeting and the client's requests make. Replies to the client queue up to a
// fixed size; the filter stops reading when the queue could not take another, so a caller that
// sends the replies after every call and calls again with the rest loses none.
class TelnetInput {
  public:
    static constexpr std::size_t kReplyCapacityBytes = 48;

    // The options as telnetGreeting leaves them: asked for, not yet agreed.
    TelnetInput();

    // Filters `received` into `data`, which may be the very bytes of `received` (the data is
    // never longer than what it came from) and must hold at least as many.
    TelnetFiltered filter(std::string_view received, std::span<char> data);

    // Negotiation bytes the door must send to the client, oldest first.
    std::string_view replies() const { return {replies_.data(), replyBytes_}; }
    void clearReplies() { replyBytes_ = 0; }

    // The agreed state: the client sends binary data, the server sends binary data.
    bool clientSendsBinary() const { return remote_[kTelnetOptionBinary] == OptionState::kYes; }
    bool serverSendsBinary() const { return local_[kTelnetOptionBinary] == OptionState::kYes; }
    TelnetText outputText() const {
        return serverSendsBinary() ? TelnetText::kBinary : TelnetText::kNetworkVirtualTerminal;
    }

  private:
    enum class OptionState : std::uint8_t { kNo, kYes, kAsked };
    enum class Stage : std::uint8_t {
        kData,
        kAfterCarriageReturn,
        kCommand,
        kNegotiation,
        kSubnegotiation,
        kSubnegotiationCommand,
    };

    void negotiate(std::uint8_t verb, std::uint8_t option);
    void reply(std::uint8_t verb, std::uint8_t option);

    Stage stage_ = Stage::kData;
    std::uint8_t verb_ = 0;
    // Per option: the server's side (WILL/WONT, answered by DO/DONT) and the client's.
    std::array<OptionState, 256> local_{};
    std::array<OptionState, 256> remote_{};
    // Options already refused, so that a client asking again and again gets one refusal.
    std::bitset<256> refusedLocal_;
    std::bitset<256> refusedRemote_;
    std::array<char, kReplyCapacityBytes> replies_{};
    std::size_t replyBytes_ = 0;
};

}  // namespace tav0lin::door
