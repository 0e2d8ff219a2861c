#include "door/protocol/telnet.h"

namespace tav0lin::door {

namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr std::size_t kReplyBytes = 3;

constexpr char byte(std::uint8_t value) {
    return static_cast<char>(value);
}

constexpr char kGreeting[] = {
    byte(kTelnetIac), byte(kTelnetWill), byte(kTelnetOptionEcho),
    byte(kTelnetIac), byte(kTelnetWill), byte(kTelnetOptionSuppressGoAhead),
    byte(kTelnetIac), byte(kTelnetDo),   byte(kTelnetOptionSuppressGoAhead),
    byte(kTelnetIac), byte(kTelnetWill), byte(kTelnetOptionBinary),
    byte(kTelnetIac), byte(kTelnetDo),   byte(kTelnetOptionBinary),
};

bool supportedLocally(std::uint8_t option) {
    return option == kTelnetOptionBinary || option == kTelnetOptionEcho ||
           option == kTelnetOptionSuppressGoAhead;
}

bool supportedRemotely(std::uint8_t option) {
    return option == kTelnetOptionBinary || option == kTelnetOptionSuppressGoAhead;
}

}  // namespace

std::string_view telnetGreeting() {
    return {kGreeting, sizeof kGreeting};
}

void appendTelnetEscaped(std::string_view data, TelnetText text, std::string& out) {
    for (std::size_t i = 0; i < data.size(); ++i) {
        const char c = data[i];
        out.push_back(c);
        if (static_cast<std::uint8_t>(c) == kTelnetIac) {
            out.push_back(c);
        } else if (c == kCarriageReturn && text == TelnetText::kNetworkVirtualTerminal &&
                   (i + 1 == data.size() || data[i + 1] != kLineFeed)) {
            out.push_back('\0');
        }
    }
}

TelnetInput::TelnetInput() {
    local_[kTelnetOptionEcho] = OptionState::kAsked;
    local_[kTelnetOptionSuppressGoAhead] = OptionState::kAsked;
    local_[kTelnetOptionBinary] = OptionState::kAsked;
    remote_[kTelnetOptionSuppressGoAhead] = OptionState::kAsked;
    remote_[kTelnetOptionBinary] = OptionState::kAsked;
}

void TelnetInput::reply(std::uint8_t verb, std::uint8_t option) {
    replies_[replyBytes_++] = byte(kTelnetIac);
    replies_[replyBytes_++] = byte(verb);
    replies_[replyBytes_++] = byte(option);
}

// RFC 1143's rules, reduced to what a server that asked first needs: a request that changes the
// state is agreed to or refused; an answer to our own request, or a request for the state that
// already holds, is never answered, so no two sides can loop.
void TelnetInput::negotiate(std::uint8_t verb, std::uint8_t option) {
    const bool enable = verb == kTelnetWill || verb == kTelnetDo;
    // DO and DONT are about the server's side, WILL and WONT about the client's.
    const bool aboutServer = verb == kTelnetDo || verb == kTelnetDont;
    auto& state = aboutServer ? local_[option] : remote_[option];
    const bool supported = aboutServer ? supportedLocally(option) : supportedRemotely(option);
    const std::uint8_t yes = aboutServer ? kTelnetWill : kTelnetDo;
    const std::uint8_t no = aboutServer ? kTelnetWont : kTelnetDont;
    if (enable) {
        if (!supported) {
            auto& refused = aboutServer ? refusedLocal_ : refusedRemote_;
            if (!refused[option]) {
                refused[option] = true;
                reply(no, option);
            }
        } else if (state == OptionState::kNo) {
            state = OptionState::kYes;
            reply(yes, option);
        } else {
            state = OptionState::kYes;
        }
    } else if (state == OptionState::kYes) {
        state = OptionState::kNo;
        reply(no, option);
    } else {
        // A refusal of what we asked for, or a confirmation of what holds.
        state = OptionState::kNo;
    }
}

TelnetFiltered TelnetInput::filter(std::string_view received, std::span<char> data) {
    TelnetFiltered done;
    while (done.consumed < received.size() && replyBytes_ + kReplyBytes <= replies_.size()) {
        const char c = received[done.consumed++];
        const auto value = static_cast<std::uint8_t>(c);
        switch (stage_) {
            case Stage::kAfterCarriageReturn:
                stage_ = Stage::kData;
                if (c == '\0' || c == kLineFeed) {
                    break;
                }
                [[fallthrough]];
            case Stage::kData:
                if (value == kTelnetIac) {
                    stage_ = Stage::kCommand;
                } else {
                    data[done.dataSize++] = c;
                    if (c == kCarriageReturn && !clientSendsBinary()) {
                        stage_ = Stage::kAfterCarriageReturn;
                    }
                }
                break;
            case Stage::kCommand:
                if (value == kTelnetIac) {
                    data[done.dataSize++] = c;
                    stage_ = Stage::kData;
                } else if (value >= kTelnetWill) {
                    verb_ = value;
                    stage_ = Stage::kNegotiation;
                } else if (value == kTelnetSb) {
                    stage_ = Stage::kSubnegotiation;
                } else {
                    // NOP, DM, BRK, IP, AO, AYT, EC, EL, GA, a stray SE: nothing the door uses.
                    stage_ = Stage::kData;
                }
                break;
            case Stage::kNegotiation:
                negotiate(verb_, value);
                stage_ = Stage::kData;
                break;
            case Stage::kSubnegotiation:
                if (value == kTelnetIac) {
                    stage_ = Stage::kSubnegotiationCommand;
                }
                break;
            case Stage::kSubnegotiationCommand:
                if (value == kTelnetSe) {
                    stage_ = Stage::kData;
                } else if (value == kTelnetIac) {
                    stage_ = Stage::kSubnegotiation;
                } else {
                    // A client that never ends its subnegotiation and sends a command: the
                    // command ends it, as most servers take it.
                    stage_ = Stage::kCommand;
                    --done.consumed;
                }
                break;
        }
    }
    return done;
}

}  // namespace tav0lin::door
