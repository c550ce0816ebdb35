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

// The captions the six fields and the whole reply are shown under, in that order.
inline constexpr const char* kStatusCaptions[7] = {
    "Current Location (Steps From Home)",
    "Start Step Rate (Steps/Second)",
    "Final Step Rate (Steps/Second)",
    "Acceleration Factor",
    "Step Mode (Full, Half, Wave)",
    "Motor Rest State",
    "Raw Data From Korvan",
};

// The text shown when a reply cannot be split.
inline const QString kNoValidData = QStringLiteral("No Valid Data Available From Korvan");

// Splits a reply. Nothing when it is shorter than 10 characters or cannot be split into
// six fields (fewer than five commas). A reply cut off by the time-out is used as far as
// it came: its last character is dropped as if it were the "]".
std::optional<StatusReply> parse_status_reply(const QString& rx_data);

// A reply without its framing (first and last character): the position a jog's stop
// answers with. Nothing when it is too short to have both (nothing came).
std::optional<QString> reply_body(const QString& reply);

} // namespace korvan
