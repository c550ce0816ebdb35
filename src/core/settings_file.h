#pragma once

#include "core/ini.h"

#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace korvan {

// $XDG_CONFIG_HOME/korvan, or ~/.config/korvan; empty when neither variable is set
// (then nothing is read or written, rather than a folder made under /).
QString config_dir();
// What the program keeps between runs that is no setting ($XDG_STATE_HOME/korvan,
// ~/.local/state/korvan); empty when neither variable is set.
QString state_dir();
QString settings_path();   // korvan.ini, or empty
QString motor_type_path(); // KORVAN_SETUP.TXT, or empty
// " in <path>" for a message about a file, or nothing when there is no path.
QString saved_in(const QString& path);

// Paths in the settings file ([Ports] devices, recent sequence files) keep their bytes
// in the file-name encoding, while the rest of the file reads as Latin-1 byte for byte,
// so that any name comes back whole.
QString path_from_ini(const QString& stored);
QString path_to_ini(const QString& path);

inline const QString kComPortSection = QStringLiteral("Com Port");
inline const QString kPortsSection = QStringLiteral("Ports");

// The keys of the [Com Port] section, for every reader and writer of them (the file's
// keys are matched without regard to case, as the program has always read them).
namespace com_port_key {
inline const QString kPort = QStringLiteral("port");         // the stored port number
inline const QString kSettings = QStringLiteral("settings"); // "19200,n,8,1"
inline const QString kBaud = QStringLiteral("baud");         // the Comms Port lists' texts
inline const QString kData = QStringLiteral("data");
inline const QString kParity = QStringLiteral("parity");
inline const QString kStop = QStringLiteral("stop");
inline const QString kFlow = QStringLiteral("flow");
} // namespace com_port_key

// A value of the settings file as the program has always read it: the text before
// the first NUL, at most 49 characters; empty when the file, section or key is missing.
QString profile_string(const QString& section, const QString& key);

// Reads the settings file, lets `edit` change it and replaces it atomically (nothing
// is written when `edit` returns false). A file that exists but cannot be read is
// left alone rather than replaced: that would lose it.
bool edit_settings_file(const std::function<bool(IniText&)>& edit, QString* error);

// Writes the keys in the order given, in one atomic replace of the file.
bool write_profile_strings(const QString& section,
                           const std::vector<std::pair<QString, QString>>& keys, QString* error);

// The device path bound to a port number in [Ports], read whole; a binding made this
// run that the file could not take counts too.
std::optional<QString> bound_device(int port);

// Port bindings of the current settings file that could not be stored: a port chosen
// while the file is not writable still works until the program ends.
void keep_unsaved_binding(int port, const QString& device);
std::map<int, QString> unsaved_bindings();
void forget_unsaved_bindings();

} // namespace korvan
