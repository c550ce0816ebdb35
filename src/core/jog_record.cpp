/*
 * Keeps a small key=value note on disk for each running jog, so that a jog nobody stopped can be
 * found and settled at a later start. RunningJog::begin writes the note under the state folder and
 * records its path in a process-wide set. end deletes the file. leave keeps the file but drops it
 * from that set, so left_over_jogs reports it from then on. A note names its writer by pid, boot
 * id and process start ticks, so a reused pid is not taken for a live writer. left_over_device
 * finds where the jog's device is now, and settle_left_over_jog acts on the user's answer by
 * sending the stop on a port of its own bound to that device.
 */
#include "core/jog_record.h"

#include "core/jog.h"

#include "core/ini.h"
#include "core/port_watch.h"
#include "core/settings_file.h"
#include "link/commands.h"
#include "link/link.h"
#include "link/lock_file.h"
#include "link/serial_port.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace korvan {

namespace {

// Every note's file name starts with this, and left_over_jogs lists only files matching it; the
// probe file of jog_notes_trouble starts with ".probe-" and so is never listed.
const QString kPrefix = QStringLiteral("jog-");

// Reads at most 4096 bytes; a file that cannot be opened gives empty bytes, which parse turns into
// no values.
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
    // The name in parentheses may hold spaces or ')', so the last ')' marks its end.
    const qsizetype close = stat.lastIndexOf(')'); // the name may hold spaces
    if (close < 0)
        return {};
    // Skipping ") " puts field 3 at index 0, so field 22 is index 19.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    return fields.size() > 19 ? fields[19] : QByteArray();
}

// Whether the process that wrote the record still runs.
bool still_running(const QMap<QString, QString>& values) {
    bool ok = false;
    const qint64 pid = values.value(QStringLiteral("pid")).toLongLong(&ok);
    // A missing or non-numeric pid counts as a writer that is gone.
    if (!ok || pid <= 0)
        return false;
    // A note from another boot counts as gone whatever its pid.
    if (values.value(QStringLiteral("boot")).toLatin1() != boot_id())
        return false;
    const QByteArray ticks = start_ticks(pid);
    // A writer that ended but is not yet reaped stops nothing any more.
    return !ticks.isEmpty() && ticks == values.value(QStringLiteral("started_ticks")).toLatin1() &&
           process_running(pid);
}

// The records of this process's jogs that are running now: not left over.
QSet<QString>& running_records() {
    // The paths of notes whose jog this process is running now: begin adds, leave removes, and
    // left_over_jogs skips them.
    static QSet<QString> paths;
    return paths;
}

struct NodeId {
    quint64 dev = 0, ino = 0, rdev = 0;
};

// stat follows links, so this is the identity of the node a path ends at; none for an empty path
// or when stat fails.
std::optional<NodeId> node_id(const QString& path) {
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return NodeId{quint64(st.st_dev), quint64(st.st_ino), quint64(st.st_rdev)};
}

// The adapter's stable name that leads to `node`, if it has one.
QString stable_name_of(const QString& node) {
    // Scans the stable-name folder in name order and takes the first link whose target is `node`;
    // empty when there is no such folder.
    const QString folder = by_id_folder();
    if (node.isEmpty() || folder.isEmpty())
        return {};
    const QFileInfoList links =
        QDir(folder).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& link : links)
        if (link.isSymLink() && link.canonicalFilePath() == node)
            return link.absoluteFilePath();
    return {};
}

// Lines without '=', or starting with it, are skipped; a value keeps everything after the first
// '=', and a later line with the same key replaces an earlier one.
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

QString JogRecord::port_and_device_text() const {
    // The stable name is preferred to the path when the note has one.
    const QString named = !by_id.isEmpty() ? by_id : device;
    // With no port number, or no name for the device, only port_text is given: port 0 with device
    // "/dev/ttyS0" gives just "/dev/ttyS0".
    if (port <= 0 || named.isEmpty())
        return port_text();
    return QStringLiteral("COM %1 (%2)").arg(port).arg(named);
}

bool JogRecord::own() const {
    return pid == ::getpid();
}

JogDeviceNow left_over_device(const JogRecord& r) {
    using State = JogDeviceNow::State;
    // An adapter's stable name follows the adapter itself, whichever node it has now.
    if (!r.by_id.isEmpty())
        return QFileInfo(r.by_id).canonicalFilePath().isEmpty()
                   ? JogDeviceNow{State::Missing, {}}
                   : JogDeviceNow{State::Here, r.by_id};
    if (!r.node.isEmpty()) {
        const auto now = node_id(r.node);
        if (!now)
            return {State::Missing, {}};
        // All three numbers must match; the same path with another identity is a different device
        // at that name.
        if (now->dev != r.node_dev || now->ino != r.node_ino || now->rdev != r.node_rdev)
            return {State::Other, r.node};
        return {State::Here, r.node};
    }
    // An older note knows the path alone: that path, and not the number.
    if (r.device.isEmpty() || QFileInfo(r.device).canonicalFilePath().isEmpty())
        return {State::Missing, {}};
    return {State::Here, r.device};
}

bool RunningJog::begin(int port, const QString& device, const QString& direction,
                       const QString& program, QString* error) {
    // A note this object still holds is deleted before the new one is written.
    end();
    const QString dir = state_dir();
    if (dir.isEmpty()) {
        if (error)
            *error = QStringLiteral("neither XDG_STATE_HOME nor HOME is set");
        return false;
    }
    // One record per jog: one this process left behind stays beside the next.
    static int serial = 0;
    const QString path =
        QStringLiteral("%1/%2%3-%4").arg(dir, kPrefix).arg(::getpid()).arg(++serial);
    // The canonical node is stored so later checks compare identities, not a link's name; when
    // stat fails the identity fields are written as zeros.
    const QString node = QFileInfo(device).canonicalFilePath();
    const NodeId id = node_id(node).value_or(NodeId{});
    const QByteArray text =
        QStringLiteral("program=%1\nport=%2\ndevice=%3\ndirection=%4\nstarted=%5\npid=%6\n"
                       "boot=%7\nstarted_ticks=%8\nby_id=%9\n")
            .arg(program)
            .arg(port)
            .arg(device, direction, QDateTime::currentDateTime().toString(Qt::ISODate))
            .arg(::getpid())
            .arg(QString::fromLatin1(boot_id()), QString::fromLatin1(start_ticks(::getpid())),
                 stable_name_of(node))
            .toUtf8() +
        QStringLiteral("node=%1\nnode_id=%2:%3:%4\n")
            .arg(node)
            .arg(id.dev)
            .arg(id.ino)
            .arg(id.rdev)
            .toUtf8();
    QString why;
    // On failure path_ stays empty, so active() is false and end() does nothing.
    if (!write_file_atomically(path, text, &why)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, why);
        return false;
    }
    path_ = path;
    // Registered only once on disk, so this process's own listing does not report the jog as left
    // over.
    running_records().insert(path_);
    return true;
}

void RunningJog::end() {
    if (path_.isEmpty())
        return;
    // Deletes the file before leave() drops it from the set, so the note is never reported as left
    // over after its stop went.
    QFile::remove(path_);
    leave();
}

void RunningJog::leave() {
    // The file stays on disk, and from now on left_over_jogs in this same process reports it.
    running_records().remove(path_);
    path_.clear();
}

std::vector<JogRecord> left_over_jogs() {
    std::vector<JogRecord> found;
    const QString dir = state_dir();
    if (dir.isEmpty())
        return found;
    const QStringList names =
        QDir(dir).entryList({kPrefix + u'*'}, QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QString path = dir + u'/' + name;
        // Jogs this process is running now are not left over.
        if (running_records().contains(path))
            continue;
        const auto values = parse(read_small(path));
        const qint64 pid = values.value(QStringLiteral("pid")).toLongLong();
        // Another live process's jog is its own business; this one's left-behind are ours.
        if (pid != ::getpid() && still_running(values))
            continue;
        JogRecord r;
        r.pid = pid;
        r.by_id = values.value(QStringLiteral("by_id"));
        r.node = values.value(QStringLiteral("node"));
        const QStringList id = values.value(QStringLiteral("node_id")).split(u':');
        if (id.size() == 3) {
            r.node_dev = id[0].toULongLong();
            r.node_ino = id[1].toULongLong();
            r.node_rdev = id[2].toULongLong();
        }
        r.port = values.value(QStringLiteral("port")).toInt();
        r.device = values.value(QStringLiteral("device"));
        r.direction = values.value(QStringLiteral("direction"));
        r.started = QDateTime::fromString(values.value(QStringLiteral("started")), Qt::ISODate);
        r.program = values.value(QStringLiteral("program"));
        r.path = path;
        // A note with neither port nor device gives nothing to send a stop to, so it is not
        // offered.
        if (r.port <= 0 && r.device.isEmpty())
            continue; // not one of ours, or cut short: nothing could be stopped by it
        found.push_back(r);
    }
    // Sorted by start time; notes with equal times keep their file-name order.
    std::stable_sort(found.begin(), found.end(),
                     [](const JogRecord& a, const JogRecord& b) { return a.started < b.started; });
    return found;
}

void forget_left_over_jog(const JogRecord& record) {
    if (!record.path.isEmpty())
        QFile::remove(record.path);
}

LeftOverOutcome settle_left_over_jog(const JogRecord& record, LeftOverAnswer answer, Link& link) {
    // Nothing is touched for AskLater, and IsStopped deletes the note without sending.
    if (answer == LeftOverAnswer::AskLater)
        return LeftOverOutcome::Kept;
    if (answer == LeftOverAnswer::IsStopped) {
        forget_left_over_jog(record);
        return LeftOverOutcome::Forgotten;
    }
    // The device is checked before anything is opened, so Missing and Other send nothing and keep
    // the note.
    const JogDeviceNow now = left_over_device(record);
    if (now.state == JogDeviceNow::State::Missing)
        return LeftOverOutcome::Missing;
    if (now.state == JogDeviceNow::State::Other)
        return LeftOverOutcome::Other;
    NoEcho quiet;
    // A port of its own on that device: the number may lead elsewhere by now.
    const QString device = now.path;
    SerialPort& com = link.com();
    // The resolver ignores the number and always gives the device found now, so the port cannot
    // reach another device.
    SerialPort port([device](int) { return std::optional<QString>(device); });
    // A note without a number uses 1; the resolver above maps any number to the same device.
    port.setCommPort(record.port > 0 ? record.port : 1);
    port.setSettings(com.Settings());
    port.setHandshaking(com.Handshaking());
    port.setRTSEnable(com.RTSEnable());
    Link once(port);
    // The stop waits as long for its answer as the caller's link does.
    once.rx_timeout = link.rx_timeout;
    // If this throws a PortError, the note is not deleted.
    send_lone_stop(once, quiet);
    forget_left_over_jog(record);
    return LeftOverOutcome::Sent;
}

QString left_over_outcome_text(const JogRecord& record, LeftOverOutcome outcome) {
    // Only Missing and Other have something to tell; every other outcome gives empty text.
    if (outcome == LeftOverOutcome::Missing)
        return QStringLiteral("The device of the jog on %1 is not connected, so the stop was not "
                              "sent. The jog stays noted; korvan asks again when the device is "
                              "back.")
            .arg(record.port_and_device_text());
    if (outcome == LeftOverOutcome::Other)
        return QStringLiteral("%1 is another device now than the one the jog on %2 ran on, so the "
                              "stop was not sent to it. The jog stays noted; korvan asks again "
                              "when its device is back.")
            .arg(record.node, record.port_and_device_text());
    return {};
}

QString left_over_jog_time(const JogRecord& record) {
    if (!record.started.isValid())
        return QStringLiteral("at an unknown time");
    const QString time = QStringLiteral("at ") + record.started.toString(QStringLiteral("HH:mm"));
    // The time alone today; otherwise the date follows, as in "at 14:02 on " and then the
    // yyyy-MM-dd date.
    if (record.started.date() == QDate::currentDate())
        return time;
    return time + QStringLiteral(" on ") + record.started.toString(QStringLiteral("yyyy-MM-dd"));
}

QString left_over_jog_question(const JogRecord& record) {
    // A note of this very process means its line went away during the jog, and the question says
    // so.
    if (record.own())
        return QStringLiteral("A jog on %1, started %2, could not be stopped: its line went away. "
                              "The device is back. Send the stop now?")
            .arg(record.port_and_device_text(), left_over_jog_time(record));
    return QStringLiteral("A jog on %1, started %2, was still running when %3 last ended. Send "
                          "the stop now?")
        .arg(record.port_and_device_text(), left_over_jog_time(record),
             record.program.isEmpty() ? QStringLiteral("korvan") : record.program);
}

QString left_over_answer_text(LeftOverAnswer answer) {
    // AskLater breaks out to the caption after the switch, and any other value ends there too.
    switch (answer) {
    case LeftOverAnswer::SendStop:
        return QStringLiteral("&Send the Stop");
    case LeftOverAnswer::IsStopped:
        return QStringLiteral("&It Is Stopped");
    case LeftOverAnswer::AskLater:
        break;
    }
    return QStringLiteral("Ask &Later");
}

QString jog_notes_trouble() {
    const QString dir = state_dir();
    if (dir.isEmpty())
        return QStringLiteral("neither XDG_STATE_HOME nor HOME is set");
    // Tests the folder the way begin would, with an atomic write of a file that the jog- filter
    // never lists; the probe is removed only when the write succeeded.
    const QString probe = QStringLiteral("%1/.probe-%2").arg(dir).arg(::getpid());
    QString why;
    if (!write_file_atomically(probe, QByteArray("probe\n"), &why))
        return QStringLiteral("%1: %2").arg(dir, why);
    QFile::remove(probe);
    return {};
}

} // namespace korvan
