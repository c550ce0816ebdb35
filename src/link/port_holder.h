#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace korvan {

// A program other than this one that has a serial device open or locked.
struct PortHolder {
    qint64 pid = 0;
    QString name; // the process's command name; empty when it cannot be read
};

// Who holds `device` (any alias of it), found without opening it: the kernel's list of
// file locks, the serial lock files, then the open files of every process this user may
// look at, matched by device and node rather than by name. Nothing when no other process
// is found.
std::optional<PortHolder> port_holder(const QString& device);

// "pid 4711 (minicom)"
QString holder_text(const PortHolder& holder);

} // namespace korvan
