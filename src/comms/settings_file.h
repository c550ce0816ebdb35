#pragma once

#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace korvan {

// $XDG_CONFIG_HOME/korvan, or ~/.config/korvan.
QString config_dir();
QString settings_path();   // korvan.ini
QString motor_type_path(); // KORVAN_SETUP.TXT

inline const QString kComPortSection = QStringLiteral("Com Port");
inline const QString kPortsSection = QStringLiteral("Ports");

// A value of the settings file as the program has always read it: the text before
// the first NUL, at most 49 characters; empty when the file, section or key is missing.
QString profile_string(const QString& section, const QString& key);

// Writes the keys in the order given, in one atomic replace of the file.
bool write_profile_strings(const QString& section,
                           const std::vector<std::pair<QString, QString>>& keys, QString* error);

// The device path bound to a port number in [Ports], read whole.
std::optional<QString> bound_device(int port);

} // namespace korvan
