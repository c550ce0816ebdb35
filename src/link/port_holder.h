#pragma once

#include <QString>
#include <QtGlobal>
#include <vector>

namespace korvan {

// A program other than this one that has a serial device open or locked.
struct PortHolder {
    qint64 pid = 0;
    QString name; // the process's command name; empty when it cannot be read
};

// Everyone who holds `device` (any alias of it), found without opening it: the kernel's
// list of file locks, the serial lock files, and the open files of every process this
// user may look at, matched by device and node rather than by name. By pid; empty when no
// other process is found.
std::vector<PortHolder> port_holders(const QString& device);

// "pid 4711 (minicom)"
QString holder_text(const PortHolder& holder);
// "pid 4711 (minicom), pid 4713 (cat)"
QString holders_text(const std::vector<PortHolder>& holders);

} // namespace korvan
