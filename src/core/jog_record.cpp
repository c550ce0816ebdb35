#include "core/jog_record.h"

#include "core/ini.h"
#include "core/settings_file.h"
#include "link/commands.h"
#include "link/link.h"
#include "link/serial_port.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <unistd.h>

namespace korvan {

namespace {

const QString kPrefix = QStringLiteral("jog-");

QByteArray read_small(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(4096);
}

// This boot, so that a process id from before a power cut is never taken for a live
// process of now.
QByteArray boot_id() {
    return read_small(QStringLiteral("/proc/sys/kernel/random/boot_id")).trimmed();
}

// The start time of process `pid` in clock ticks since boot (field 22 of its stat
// line), or empty when there is no such process.
QByteArray start_ticks(qint64 pid) {
    const QByteArray stat = read_small(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')'); // the name may hold spaces
    if (close < 0)
        return {};
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    return fields.size() > 19 ? fields[19] : QByteArray();
}

// Whether the process that wrote the record still runs.
bool still_running(const QMap<QString, QString>& values) {
    bool ok = false;
    const qint64 pid = values.value(QStringLiteral("pid")).toLongLong(&ok);
    if (!ok || pid <= 0)
        return false;
    if (values.value(QStringLiteral("boot")).toLatin1() != boot_id())
        return false;
    const QByteArray ticks = start_ticks(pid);
    return !ticks.isEmpty() && ticks == values.value(QStringLiteral("started_ticks")).toLatin1();
}

QMap<QString, QString> parse(const QByteArray& bytes) {
    QMap<QString, QString> values;
    for (const QByteArray& line : bytes.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return values;
}

} // namespace

QString JogRecord::port_text() const {
    return port > 0 ? QStringLiteral("COM %1").arg(port) : device;
}

bool RunningJog::begin(int port, const QString& device, const QString& direction,
                       const QString& program, QString* error) {
    end();
    const QString dir = state_dir();
    if (dir.isEmpty()) {
        if (error)
            *error = QStringLiteral("neither XDG_STATE_HOME nor HOME is set");
        return false;
    }
    const QString path = dir + u'/' + kPrefix + QString::number(::getpid());
    const QByteArray text =
        QStringLiteral("program=%1\nport=%2\ndevice=%3\ndirection=%4\nstarted=%5\npid=%6\n"
                       "boot=%7\nstarted_ticks=%8\n")
            .arg(program)
            .arg(port)
            .arg(device, direction, QDateTime::currentDateTime().toString(Qt::ISODate))
            .arg(::getpid())
            .arg(QString::fromLatin1(boot_id()), QString::fromLatin1(start_ticks(::getpid())))
            .toUtf8();
    QString why;
    if (!write_file_atomically(path, text, &why)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, why);
        return false;
    }
    path_ = path;
    return true;
}

void RunningJog::end() {
    if (path_.isEmpty())
        return;
    QFile::remove(path_);
    path_.clear();
}

std::vector<JogRecord> left_over_jogs() {
    std::vector<JogRecord> found;
    const QString dir = state_dir();
    if (dir.isEmpty())
        return found;
    const QString own = kPrefix + QString::number(::getpid());
    const QStringList names =
        QDir(dir).entryList({kPrefix + u'*'}, QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QString path = dir + u'/' + name;
        const auto values = parse(read_small(path));
        if (name == own || still_running(values))
            continue;
        JogRecord r;
        r.port = values.value(QStringLiteral("port")).toInt();
        r.device = values.value(QStringLiteral("device"));
        r.direction = values.value(QStringLiteral("direction"));
        r.started = QDateTime::fromString(values.value(QStringLiteral("started")), Qt::ISODate);
        r.program = values.value(QStringLiteral("program"));
        r.path = path;
        if (r.port <= 0 && r.device.isEmpty())
            continue; // not one of ours, or cut short: nothing could be stopped by it
        found.push_back(r);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const JogRecord& a, const JogRecord& b) { return a.started < b.started; });
    return found;
}

void forget_left_over_jog(const JogRecord& record) {
    if (!record.path.isEmpty())
        QFile::remove(record.path);
}

void stop_left_over_jog(const JogRecord& record, Link& link) {
    NoEcho quiet;
    const QString stop = cmd::state(QString::fromLatin1(cmd::kJogStop));
    SerialPort& com = link.com();
    if (record.port > 0) {
        const qint16 was = com.CommPort();
        com.setCommPort(record.port);
        try {
            link.transaction(stop, quiet);
        } catch (...) {
            com.setCommPort(was);
            throw;
        }
        com.setCommPort(was);
    } else {
        // A device no number is bound to, on the program's line settings.
        const QString device = record.device;
        SerialPort port([device](int) { return std::optional<QString>(device); });
        port.setSettings(com.Settings());
        port.setHandshaking(com.Handshaking());
        port.setRTSEnable(com.RTSEnable());
        Link once(port);
        once.rx_timeout = link.rx_timeout;
        once.transaction(stop, quiet);
    }
    forget_left_over_jog(record);
}

QString left_over_jog_time(const JogRecord& record) {
    if (!record.started.isValid())
        return QStringLiteral("at an unknown time");
    const QString time = QStringLiteral("at ") + record.started.toString(QStringLiteral("HH:mm"));
    if (record.started.date() == QDate::currentDate())
        return time;
    return time + QStringLiteral(" on ") + record.started.toString(QStringLiteral("yyyy-MM-dd"));
}

QString left_over_jog_question(const JogRecord& record) {
    return QStringLiteral("A jog on %1 was still running when korvan last ended (%2). Send the "
                          "stop now?")
        .arg(record.port_text(), left_over_jog_time(record));
}

} // namespace korvan
