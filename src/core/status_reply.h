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

// The strict reading of a reply, for callers that act on its values (the command-line
// tool): the reply runs from its last "[" to the "]" it ends with, so that bytes before
// it are not taken for a field, and every field must be what its command gives.
// Nothing otherwise.
//
// "{CU}": six fields, the first four whole numbers (the location may be negative), the
// step mode a digit, the rest state "0" or "1". `raw` is `rx_data` as it came.
std::optional<StatusReply> checked_status_reply(const QString& rx_data);
// The jog stop's answer, "[-250]": the position, a whole number.
std::optional<QString> checked_position(const QString& rx_data);
// "{CV}": one or more fields of digits, "[0,1,0,0]"; the reply from its last "[".
std::optional<QString> checked_pin_reply(const QString& rx_data);

} // namespace korvan
