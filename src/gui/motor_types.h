#pragma once

#include <QString>
#include <array>
#include <optional>

namespace korvan {

// The five motors the program knows; the PC Control and Teach windows take their
// defaults from here.
struct MotorType {
    const char* type;      // "1" .. "5"
    const char* menu_name; // SanyoType1 ..
    const char* menu_caption;
    const char* description; // shown beside "Motor Type"
    const char* start_rate;
    const char* max_rate;
    const char* steps;
};

inline constexpr std::array<MotorType, 5> kMotorTypes{{
    {"1", "SanyoType1", "Sanyo103H7123-0440 (1.8',2A,3.2V)",
     "Sanyo Denki 103H7123-0440 (1.8', 2A, 3.2V)", "60", "200", "800"},
    {"2", "SanyoType2", "Sanyo103H6704-0140 (1.8',1A,6.5V)",
     "Sanyo Denki 103H6704-0140 (1.8', 1A, 6.5V)", "100", "300", "800"},
    {"3", "SanyoType3", "Sanyo103H5210-0440 (1.8',1.2A,4V)",
     "Sanyo Denki 103H5210-0440 (1.8', 1.2A, 4V)", "100", "300", "800"},
    {"4", "SanyoType4", "Sanyo103H546-0440 (1.8',1A,3.3V)",
     "Sanyo Denki 103H546-0440 (1.8', 1A, 3.3V)", "200", "600", "1000"},
    {"5", "SanyoType5", "Sanyo103-4902-0650 (0.9',0.4A,6.6V)",
     "Sanyo Denki 103-4902-0650 (0.9', 0.4A, 6.6V)", "500", "800", "1600"},
}};

// The row of a type, exact comparison; nothing for a type outside the table.
const MotorType* find_motor_type(const QString& type);

// The fallback when the file cannot be read.
inline constexpr const char* kDefaultMotorType = "4";

// The first field of the file's first line (up to a comma); nothing when the file is
// missing, unreadable or empty. Something in its place that must not be read (not a
// regular file, or far too big) is not, and `refused` then says so, naming the file.
std::optional<QString> read_motor_type_file(const QString& path, QString* refused = nullptr);
// The type and CR LF, replacing the file atomically.
bool write_motor_type_file(const QString& path, const QString& type, QString* error);

} // namespace korvan
