// The two files under faults that happen for real: a file that is not text, a huge
// line, a folder in the file's place, a full or read-only filesystem, a writer
// killed between write and rename. Nothing crashes, and the old file stays whole.
#include "gui/motor_types.h"
#include "core/ini.h"
#include "core/settings_file.h"
#include "support/fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>

#include <unistd.h>

using namespace korvan;
using namespace korvan::test;

namespace {

const QByteArray kOld = "; kept\r\n[Com Port]\r\nport=1\r\nsettings=9600,n,8,1\r\n";

QString writer() { return QCoreApplication::applicationDirPath() + "/fault_writer"; }

// Runs the writer inside a private mount namespace on a tmpfs of `size`, mounted
// read-only when asked; only root can make one, so others skip.
QString run_writer_on_small_fs(const QString& home, const QString& mount_options, int value_bytes) {
    QProcess p;
    const QString dir = home + "/korvan";
    const QString script =
        QStringLiteral("mount -t tmpfs -o size=64k tmpfs '%1' && printf '%3' > '%1/korvan.ini' && "
                       "mount -o remount,%2 '%1' && '%4' '%5' %6; cat '%1/korvan.ini' > '%5/after'")
            .arg(dir, mount_options, QString::fromLatin1(kOld).replace("\r\n", "\\r\\n"), writer(),
                 home)
            .arg(value_bytes);
    p.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), script});
    p.waitForFinished(10000);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

} // namespace

class TestFileFaults : public QObject {
    Q_OBJECT
private slots:
    void not_text_and_huge_lines_are_read_and_kept() {
        TempConfig config;
        const QByteArray binary("\x00\xff\xfe[Com Port\x00]\n\x01\x02=\x03\n", 20);
        const QByteArray huge(8 * 1024 * 1024, 'h'); // one line, no line end
        const QByteArray port_line("[Com Port]\nport=1\x00" "9\n", 19);
        const QByteArray before = binary + port_line + huge;
        config.write("korvan.ini", before);
        QCOMPARE(profile_string(kComPortSection, "port"), QStringLiteral("1")); // cut at the NUL
        QVERIFY(write_profile_strings(kComPortSection, {{"baud", "9600"}}, nullptr));
        const QByteArray after = config.read("korvan.ini");
        // The new key goes at the end of its section, after the huge line.
        QVERIFY(after == before + "\nbaud=9600\n");
    }

    void a_folder_in_the_files_place() {
        TempConfig config;
        QDir().mkpath(config.dir() + "/korvan.ini/inner");
        QDir().mkpath(config.dir() + "/KORVAN_SETUP.TXT");
        QCOMPARE(profile_string(kComPortSection, "port"), QString());
        QString error;
        QVERIFY(!write_profile_strings(kComPortSection, {{"port", "1"}}, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(QDir(config.dir() + "/korvan.ini/inner").exists());
        QVERIFY(!read_motor_type_file(config.dir() + "/KORVAN_SETUP.TXT"));
        QVERIFY(!write_motor_type_file(config.dir() + "/KORVAN_SETUP.TXT", "4", &error));
    }

    void full_and_read_only_filesystems_leave_the_old_file_data() {
        QTest::addColumn<QString>("mount");
        QTest::addColumn<int>("value_bytes");
        QTest::newRow("full disk") << "rw" << 200000;
        QTest::newRow("read-only") << "ro" << 10;
    }
    void full_and_read_only_filesystems_leave_the_old_file() {
        if (geteuid() != 0 || QStandardPaths::findExecutable("unshare").isEmpty())
            QSKIP("needs root for a private tmpfs");
        QFETCH(QString, mount);
        QFETCH(int, value_bytes);
        QTemporaryDir home;
        QDir().mkpath(home.path() + "/korvan");
        const QString said = run_writer_on_small_fs(home.path(), mount, value_bytes);
        if (said.isEmpty())
            QSKIP("no private mount namespace here");
        QVERIFY2(said.startsWith("error: "), qPrintable(said));
        QFile after(home.path() + "/after");
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), kOld);
    }

    void killed_between_write_and_rename() {
        // A big value makes the write take long enough to be killed in the middle.
        TempConfig config;
        config.write("korvan.ini", kOld);
        const QString home = QFileInfo(config.dir()).path();
        for (int round = 0; round < 5; ++round) {
            QProcess p;
            p.start(writer(), {home, QString::number(20 * 1024 * 1024)});
            QVERIFY(p.waitForStarted());
            QTest::qWait(int(QRandomGenerator::global()->bounded(5, 60)));
            p.kill();
            p.waitForFinished();
            const QByteArray now = config.read("korvan.ini");
            const bool old_whole = now == kOld;
            const bool new_whole = now.startsWith("; kept\r\n[Com Port]\r\nport=2\r\nsettings=xxx") &&
                                   now.endsWith("x\r\n") && now.size() > 20 * 1024 * 1024;
            QVERIFY2(old_whole || new_whole, "a half-written settings file");
            config.write("korvan.ini", kOld);
        }
        // No temporary files are left for the user to trip over... except the killed ones',
        // which a later write does not read.
        QCOMPARE(profile_string(kComPortSection, "port"), QStringLiteral("1"));
    }
};

QTEST_GUILESS_MAIN(TestFileFaults)
#include "test_file_faults.moc"
