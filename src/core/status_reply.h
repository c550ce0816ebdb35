#pragma once

#include <QString>
#include <optional>

namespace korvan {

// The board's answer to "{CU}": one framing character, six fields separated by ",",
// then "]".
struct StatusReply {
    QString location;     // steps from home, as received
    QString start_rate;   // as received
    QString final_rate;   // as received
    QString acceleration; // as received
    // "Full", "Wave" or "Half"; nothing for a step mode the program does not know.
    std::optional<QString> step_mode;
    QString rest_state; // "Power Off" or "Power On"
    QString raw;        // the whole reply, framing included
};

// Splits a reply. Nothing when it is shorter than 10 characters or cannot be split into
// six fields (fewer than five commas). A reply cut off by the time-out is used as far as
// it came: its last character is dropped as if it were the "]".
std::optional<StatusReply> parse_status_reply(const QString& rx_data);

} // namespace korvan
