#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "door/protocol/caller_events.h"
#include "door/protocol/telnet.h"
#include "door/protocol/terminal_input.h"
#include "door/protocol/terminal_probe.h"

namespace tav0lin::door {

// Telnet, when the door speaks it, and the terminal's input: keys, the lone Esc, and the
// terminal's replies, which go to the capability probe while it runs and acknowledge frames
// after.
class TerminalCallerProtocol final : public CallerProtocol {
  public:
    explicit TerminalCallerProtocol(bool telnet);

    // Hands the terminal's replies to `probe` from now on, sending its first round; its later
    // rounds follow as its replies complete them.
    void startProbe(TerminalProbe& probe, SteadyTime now);
    // Replies go back to acknowledging frames.
    void endProbe() { probe_ = nullptr; }

    void feed(std::string_view received, SteadyTime now) override;
    std::optional<CallerEvent> next(SteadyTime now) override;
    std::optional<SteadyTime> escapeDue() const override { return input_.escapeDue(); }
    std::string_view replies() const override { return owed_; }
    void clearReplies() override { owed_.clear(); }
    void appendForLink(std::string_view data, std::string& out) const override;
    void listen(ReplyListener* listener) override { listener_ = listener; }

  private:
    // Bytes owed to the caller beyond these wait in telnet's own queue.
    static constexpr std::size_t kOwedCapacityBytes = 1024;

    void owe(std::string_view bytes);
    void takeReplies(SteadyTime now);

    bool telnet_;
    TelnetInput telnetInput_;
    TerminalInput input_;
    TerminalProbe* probe_ = nullptr;
    ReplyListener* listener_ = nullptr;
    std::array<char, 4096> data_{};
    std::string owed_;
};

}  // namespace tav0lin::door
