#include "link/port_holder.h"
#include "support/pty.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <unistd.h>

using namespace korvan;

namespace {

// A process in a mount namespace of its own, with a second devpts instance on its
// /dev/pts, holding the pty numbered like `number` in that instance: the same major and
// minor as ours, another device. Empty when it is held; the reason otherwise.
QString hold_same_number_elsewhere(QProcess& p, const QString& number) {
    const QString script =
        QStringLiteral("mount -t devpts -o newinstance,ptmxmode=0666 devpts /dev/pts || exit 9\n"
                       "mount --bind /dev/pts/ptmx /dev/ptmx || exit 9\n"
                       "exec python3 -c '\n"
                       "import os, sys\n"
                       "kept = []\n"
                       "while True:\n"
                       "    m, s = os.openpty()\n"
                       "    kept += [m, s]\n"
                       "    n = os.ttyname(s)\n"
                       "    if n == sys.argv[1]:\n"
                       "        break\n"
                       "    if int(n.rsplit(\"/\", 1)[1]) > int(sys.argv[1].rsplit(\"/\", 1)[1]):\n"
                       "        sys.exit(8)\n"
                       "print(\"holding\", n, flush=True)\n"
                       "sys.stdin.read()\n"
                       "' \"$0\"\n");
    QStringList args{QStringLiteral("--mount"), QStringLiteral("--propagation"),
                     QStringLiteral("private")};
    if (::geteuid() != 0)
        args << QStringLiteral("--map-root-user");
    args << QStringLiteral("sh") << QStringLiteral("-c") << script << number;
    p.start(QStringLiteral("unshare"), args);
    if (!p.waitForStarted(test::kPatience))
        return QStringLiteral("no unshare here (package util-linux)");
    while (!p.canReadLine() && p.state() == QProcess::Running)
        p.waitForReadyRead(test::kPatience);
    if (p.canReadLine() && p.readLine().startsWith("holding"))
        return {};
    p.waitForFinished(test::kPatience);
    const QString why = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    return QStringLiteral("no second devpts instance in a private mount namespace here (%1)")
        .arg(why.isEmpty() ? QStringLiteral("exit %1").arg(p.exitCode()) : why);
}

} // namespace

class TestPortHolder : public QObject {
    Q_OBJECT

  private slots:
    // Every holder is found through any alias of the device, each named by its command:
    // a port two programs have open names both, and one that lets go drops out.
    void every_holder_found_through_any_alias() {
        test::Pty pty;
        QTemporaryDir dir;
        const QString alias = dir.filePath(QStringLiteral("ttyBoard"));
        QVERIFY(QFile::link(pty.path(), alias));
        QVERIFY(port_holders(pty.path()).empty()); // this process's own fds never count
        test::DeviceHolder first(pty.path()), second(pty.path());
        QVERIFY(first.started() && second.started());
        const qint64 low = std::min(first.pid(), second.pid());
        const qint64 high = std::max(first.pid(), second.pid());
        for (const QString& asked : {pty.path(), alias}) {
            const auto holders = port_holders(asked);
            QCOMPARE(holders.size(), size_t(2));
            QCOMPARE(holders[0].pid, low);
            QCOMPARE(holders[1].pid, high);
            QCOMPARE(holders_text(holders),
                     QStringLiteral("pid %1 (sleep), pid %2 (sleep)").arg(low).arg(high));
        }
        first.let_go();
        const auto left = port_holders(pty.path());
        QCOMPARE(left.size(), size_t(1));
        QCOMPARE(holder_text(left[0]), QStringLiteral("pid %1 (sleep)").arg(second.pid()));
        second.let_go();
        QVERIFY(port_holders(pty.path()).empty());
    }

    // A pty of the same number in another devpts instance (a chroot or container with
    // its own /dev/pts, sharing the process table) is another device: whoever holds it
    // does not hold ours, and whoever holds ours is still the one named.
    void same_number_in_another_devpts_is_another_device() {
        test::Pty pty;
        QProcess elsewhere;
        const QString why = hold_same_number_elsewhere(elsewhere, pty.path());
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY2(port_holders(pty.path()).empty(),
                 qPrintable(holders_text(port_holders(pty.path()))));
        test::DeviceHolder sleeper(pty.path());
        QVERIFY(sleeper.started());
        QCOMPARE(holders_text(port_holders(pty.path())),
                 QStringLiteral("pid %1 (sleep)").arg(sleeper.pid()));
        sleeper.let_go();
        elsewhere.closeWriteChannel();
        QVERIFY(elsewhere.waitForFinished(test::kPatience));
    }
};

QTEST_GUILESS_MAIN(TestPortHolder)
#include "test_port_holder.moc"
