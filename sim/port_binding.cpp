#include "sim/port_binding.h"

#include "comms/ini.h"
#include "comms/settings_file.h"

#include <QFile>
#include <QFileInfo>
#include <functional>
#include <set>

namespace korvan::sim {

namespace {

// Reads the settings file, lets `edit` change it, and writes it back whole. A file
// that exists but cannot be read is left alone rather than replaced.
bool edit_settings(const std::function<bool(IniText&)>& edit, QString* error) {
    const QString path = settings_path();
    QFile existing(path);
    if (existing.exists() && !existing.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1 cannot be read (%2)").arg(path, existing.errorString());
        return false;
    }
    IniText ini = IniText::parse(existing.isOpen() ? existing.readAll() : QByteArray());
    existing.close();
    if (!edit(ini))
        return true; // nothing to change
    return write_file_atomically(path, ini.bytes(), error);
}

QString key_of(int port) {
    return QString::number(port);
}

// A pseudo-terminal that is gone never comes back as the same device: a binding to
// one is left over from a board that was killed, and its number is free again.
bool stale(const QString& device) {
    return device.startsWith(QStringLiteral("/dev/pts/")) && !QFileInfo::exists(device);
}

void remove_all(IniText& ini, const QString& key) {
    while (ini.contains(kPortsSection, key))
        ini.remove_key(kPortsSection, key);
}

} // namespace

int lowest_free_port() {
    const IniText ini = read_ini_file(settings_path());
    std::set<int> taken;
    for (const auto& [key, value] : ini.entries(kPortsSection)) {
        bool ok = false;
        const int n = key.trimmed().toInt(&ok);
        if (ok && !value.isEmpty() && !stale(value))
            taken.insert(n);
    }
    int port = 1;
    while (taken.count(port))
        ++port;
    return port;
}

std::optional<Binding> bind_port(int port, const QString& device, QString* error) {
    Binding b{port, device, {}};
    const bool ok = edit_settings(
        [&](IniText& ini) {
            b.previous = ini.value(kPortsSection, key_of(port));
            if (b.previous == device || stale(b.previous))
                b.previous.clear();
            ini.set_value(kPortsSection, key_of(port), device);
            return true;
        },
        error);
    if (!ok)
        return std::nullopt;
    return b;
}

bool rebind(Binding& binding, const QString& device, QString* error) {
    const QString old = binding.device;
    binding.device = device;
    return edit_settings(
        [&](IniText& ini) {
            if (ini.value(kPortsSection, key_of(binding.port)) != old)
                return false; // someone else's now
            ini.set_value(kPortsSection, key_of(binding.port), device);
            return true;
        },
        error);
}

bool release_binding(const Binding& binding, QString* error) {
    return edit_settings(
        [&](IniText& ini) {
            const QString key = key_of(binding.port);
            if (ini.value(kPortsSection, key) != binding.device)
                return false;
            if (binding.previous.isEmpty())
                remove_all(ini, key);
            else
                ini.set_value(kPortsSection, key, binding.previous);
            return true;
        },
        error);
}

bool store_port_if_unset(int port, QString* error) {
    bool stored = false;
    const bool ok = edit_settings(
        [&](IniText& ini) {
            if (!ini.value(kComPortSection, QStringLiteral("port")).isEmpty())
                return false;
            ini.set_value(kComPortSection, QStringLiteral("port"), QString::number(port));
            stored = true;
            return true;
        },
        error);
    return ok && stored;
}

} // namespace korvan::sim
