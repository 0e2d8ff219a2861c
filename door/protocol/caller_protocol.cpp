/*
 * Turns the caller's bytes into key, lone Esc and cursor-report events, and gathers the bytes owed
 * back. feed() passes input through the telnet filter, when telnet is on, to the terminal parser;
 * next() then moves the clock on, deals with waiting replies and gives at most one event. Telnet
 * answers and probe queries share one bounded buffer, read through replies() and emptied by
 * clearReplies() once sent.
 */
#include "door/protocol/caller_protocol.h"

#include <algorithm>

namespace tav0lin::door {

namespace {

std::uint8_t keyByte(const TerminalKey& key) {
    // Enter as a PC's Enter key gives it, whatever line end the terminal sent.
    return key.kind == TerminalKey::Kind::kEnter ? std::uint8_t{'\r'} : key.byte;
}

// A cursor-position report: CSI row ; column R, without a private marker (CSI ? ... R is
// something else).
bool isCursorReport(const TerminalReply& reply) {
    return reply.kind() == TerminalReply::Kind::kCsi && reply.finalByte() == 'R' &&
           reply.privateMarker() == 0 && reply.intermediates().empty();
}

}  // namespace

TerminalCallerProtocol::TerminalCallerProtocol(bool telnet) : telnet_(telnet) {
    owed_.reserve(kOwedCapacityBytes);
    if (telnet_) {
        owe(telnetGreeting());
    }
}

void TerminalCallerProtocol::owe(std::string_view bytes) {
    // All of `bytes` or none, so no sequence is cut in half: with 1000 bytes owed, 24 more fit and
    // 25 are left out.
    if (owed_.size() + bytes.size() <= kOwedCapacityBytes) {
        owed_ += bytes;
    }
}

void TerminalCallerProtocol::startProbe(TerminalProbe& probe, SteadyTime now) {
    probe_ = &probe;
    owe(probe.start(now));
}

void TerminalCallerProtocol::feed(std::string_view received, SteadyTime now) {
    if (!telnet_) {
        input_.feed(received, now);
        return;
    }
    while (!received.empty()) {
        // At most 4096 bytes a pass, the size of data_: 5000 received take at least two.
        const std::string_view chunk = received.substr(0, data_.size());
        const TelnetFiltered filtered = telnetInput_.filter(chunk, data_);
        input_.feed({data_.data(), filtered.dataSize}, now);
        owe(telnetInput_.replies());
        telnetInput_.clearReplies();
        received.remove_prefix(filtered.consumed);
        // Without progress the loop would offer the same bytes forever.
        if (filtered.consumed == 0) {
            break;
        }
    }
}

void TerminalCallerProtocol::takeReplies(SteadyTime now) {
    while (const auto reply = input_.takeReply()) {
        // A finished probe still has its replies drained here, and they make no events until
        // endProbe().
        if (probe_ != nullptr && !probe_->finished()) {
            owe(probe_->take(*reply, now));
        }
    }
}

std::optional<CallerEvent> TerminalCallerProtocol::next(SteadyTime now) {
    input_.advance(now);
    if (probe_ != nullptr) {
        probe_->advance(now);
        takeReplies(now);
    } else {
        // Any other reply (a cursor or function key's sequence) means nothing here, unless
        // the door waits for one.
        while (const auto reply = input_.takeReply()) {
            // Returning here leaves later replies queued, so each report becomes its own event,
            // ahead of any waiting key.
            if (isCursorReport(*reply)) {
                return CallerEvent{CallerEvent::Kind::kCursorReport};
            }
            if (listener_ != nullptr) {
                listener_->take(*reply);
            }
        }
    }
    const auto key = input_.takeKey();
    if (!key) {
        return std::nullopt;
    }
    if (key->kind == TerminalKey::Kind::kEscape) {
        return CallerEvent{CallerEvent::Kind::kLoneEscape};
    }
    return CallerEvent{CallerEvent::Kind::kKey, keyByte(*key)};
}

void TerminalCallerProtocol::appendForLink(std::string_view data, std::string& out) const {
    if (telnet_) {
        appendTelnetEscaped(data, telnetInput_.outputText(), out);
    } else {
        out += data;
    }
}

}  // namespace tav0lin::door
