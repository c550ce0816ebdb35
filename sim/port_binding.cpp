/*
 * Records the simulated board's pseudo-terminal in the program's settings file as a numbered port,
 * and takes that record back. Each function reads and writes inside one edit_settings_file() call,
 * so its check of what the file holds and the change it makes from that check happen in the same
 * edit.
 */
#include "sim/port_binding.h"

#include "core/com_ports.h"
#include "core/ini.h"
#include "core/settings_file.h"

#include <QFile>
#include <QFileInfo>
#include <functional>
#include <set>

namespace korvan::sim {

namespace {

QString key_of(int port) {
    return QString::number(port);
}

// Loops until contains() finds no such key, so every entry with this number goes, not just the
// first.
void remove_all(IniText& ini, const QString& key) {
    while (ini.contains(kPortsSection, key))
        ini.remove_key(kPortsSection, key);
}

} // namespace

std::optional<Binding> bind_port(int port, const QString& device, QString* error) {
    Binding b{port, device, {}};
    const bool ok = edit_settings_file(
        [&](IniText& ini) {
            if (b.port == 0)
                b.port = lowest_free_number(port_bindings(ini));
            // Writes the chosen number back into the captured parameter, so key_of() below uses
            // the real number when `port` was 0.
            port = b.port;
            b.previous = path_from_ini(ini.value(kPortsSection, key_of(port)));
            // There is nothing to hand back when the number already named this device or a
            // pseudo-terminal that is gone; release_binding() then removes the key.
            if (b.previous == device || stale_binding(b.previous))
                b.previous.clear();
            ini.set_value(kPortsSection, key_of(port), path_to_ini(device));
            return true;
        },
        error);
    if (!ok)
        return std::nullopt;
    return b;
}

bool rebind(Binding& binding, const QString& device, QString* error) {
    // The binding holds the new device before the file is checked, so the file is compared with
    // this copy of the old one.
    const QString old = binding.device;
    binding.device = device;
    return edit_settings_file(
        [&](IniText& ini) {
            if (path_from_ini(ini.value(kPortsSection, key_of(binding.port))) != old)
                return false; // someone else's now
            ini.set_value(kPortsSection, key_of(binding.port), path_to_ini(device));
            return true;
        },
        error);
}

bool release_binding(const Binding& binding, QString* error) {
    return edit_settings_file(
        [&](IniText& ini) {
            const QString key = key_of(binding.port);
            if (path_from_ini(ini.value(kPortsSection, key)) != binding.device)
                return false;
            if (binding.previous.isEmpty())
                remove_all(ini, key);
            else
                ini.set_value(kPortsSection, key, path_to_ini(binding.previous));
            return true;
        },
        error);
}

bool store_port_if_unset(int port, QString* error) {
    bool stored = false;
    const bool ok = edit_settings_file(
        [&](IniText& ini) {
            if (!ini.value(kComPortSection, QStringLiteral("port")).isEmpty())
                return false;
            ini.set_value(kComPortSection, QStringLiteral("port"), QString::number(port));
            stored = true;
            return true;
        },
        error);
    // `stored` is set only when the lambda wrote the value, so the result is false both when the
    // edit fails and when a port was already stored.
    return ok && stored;
}

} // namespace korvan::sim
