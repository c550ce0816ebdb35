// The two files under faults that happen for real: a file that is not text, a huge
// line, a folder, a FIFO, a device or a giant file in the file's place, a full or
// read-only filesystem, a writer killed between write and rename. Nothing crashes or
// hangs, and the old file stays whole.
#include "core/ini.h"
#include "core/settings_file.h"
#include "gui/motor_types.h"
#include "support/fifo.h"
#include "support/fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvan;
using namespace korvan::test;

namespace {

const QByteArray kOld = "; kept\r\n[Com Port]\r\nport=1\r\nsettings=9600,n,8,1\r\n";

QString writer() {
    return QCoreApplication::applicationDirPath() + "/fault_writer";
}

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
    p.start(QStringLiteral("unshare"),
            {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), script});
    p.waitForFinished(korvan::test::kPatience);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// What this process has read so far, in bytes (the kernel's count).
qint64 bytes_read() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

} // namespace

class TestFileFaults : public QObject {
    Q_OBJECT
  private slots:
    void not_text_and_huge_lines_are_read_and_kept() {
        TempConfig config;
        const QByteArray binary("\x00\xff\xfe[Com Port\x00]\n\x01\x02=\x03\n", 20);
        // One line, no line end, as long as the whole file may be.
        const QByteArray huge(kMaxConfigFileSize - 64, 'h');
        const QByteArray port_line("[Com Port]\nport=1\x00"
                                   "9\n",
                                   19);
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

    // What lies in a file's place decides whether it is read at all: only a regular
    // file of at most 1 MiB is; anything else is said, and never replaced.
    void files_that_must_not_be_read_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("thing");
        QTest::addColumn<QString>("reason"); // empty: read as usual
        const QString fifo = "it is a FIFO (named pipe), not a regular file";
        const QString device = "it is a character device, not a regular file";
        const QString big = "it is %1 bytes long, more than the 1048576 bytes such a file may have";
        for (const QString file : {"korvan.ini", "KORVAN_SETUP.TXT"}) {
            const QByteArray f = file.toLatin1();
            QTest::newRow(f + ", FIFO") << file << "fifo" << fifo;
            QTest::newRow(f + ", link to /dev/zero") << file << "/dev/zero" << device;
            QTest::newRow(f + ", 1 MiB and one byte") << file << "1048577" << big.arg(1048577);
            QTest::newRow(f + ", 3 GB sparse") << file << "3000000000" << big.arg(3000000000LL);
            QTest::newRow(f + ", exactly 1 MiB") << file << "1048576" << QString();
        }
    }
    void files_that_must_not_be_read() {
        QFETCH(QString, file);
        QFETCH(QString, thing);
        QFETCH(QString, reason);
        TempConfig config;
        QDir().mkpath(config.dir());
        const QString path = config.dir() + "/" + file;
        const bool settings = file == "korvan.ini";
        std::unique_ptr<FifoGuard> fifo;
        if (thing == "fifo") {
            fifo = std::make_unique<FifoGuard>(path);
            QVERIFY(fifo->made());
        } else if (thing.startsWith('/')) {
            QVERIFY(QFile::link(thing, path));
        } else {
            // Real content first, the rest a hole that takes no disk.
            config.write(file, settings ? "[Com Port]\nport=1\n" : "2\r\n");
            QCOMPARE(::truncate(QFile::encodeName(path).constData(), thing.toLongLong()), 0);
        }
        QFileInfo before(path);

        const qint64 read_before = bytes_read();
        QVERIFY(read_before >= 0);
        QString refused;
        const QString value = settings ? profile_string(kComPortSection, "port")
                                       : read_motor_type_file(path, &refused).value_or(QString());
        // Refused by what it is, not after reading it: at most the 1 MiB a file may have.
        const qint64 read = bytes_read() - read_before;
        QVERIFY2(read <= 1024 * 1024 + 64 * 1024, qPrintable(QString::number(read)));
        if (fifo)
            QVERIFY2(!fifo->released(), "blocked on the FIFO");
        QString error;
        const bool written = settings
                                 ? write_profile_strings(kComPortSection, {{"port", "3"}}, &error)
                                 : write_motor_type_file(path, "3", &error);
        if (reason.isEmpty()) {
            QCOMPARE(value, settings ? QString("1") : QString("2"));
            QVERIFY2(written, qPrintable(error));
            return;
        }
        QCOMPARE(value, QString());
        if (!settings)
            QCOMPARE(refused, path + " is not read: " + reason + ".");
        QVERIFY(!written);
        QCOMPARE(error, reason);
        // Left as it was.
        QFileInfo after(path);
        QCOMPARE(after.isSymLink(), before.isSymLink());
        if (fifo)
            QVERIFY(fifo->still_there());
        else if (!thing.startsWith('/'))
            QCOMPARE(after.size(), thing.toLongLong());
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

    // The writer stopped where the new file is whole but not yet in place, then killed
    // there: the old file is what the program reads, and the next write goes through.
    void killed_between_write_and_rename() {
        TempConfig config;
        config.write("korvan.ini", kOld);
        const QString home = QFileInfo(config.dir()).path();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("FAULT_WRITER_STOP", "1");
        p.setProcessEnvironment(env);
        p.start(writer(), {home, QString::number(1024 * 1024)});
        while (!p.canReadLine() && p.waitForReadyRead(kPatience)) {
        }
        const QByteArray said = p.readLine().trimmed();
        QVERIFY2(said.startsWith("renaming "), said.constData());
        const QString temporary = QFile::decodeName(said.mid(9));
        QCOMPARE(QFileInfo(temporary).path(), config.dir());
        const QByteArray written = config.read(QFileInfo(temporary).fileName());
        QVERIFY(written.startsWith("; kept\r\n[Com Port]\r\nport=2\r\nsettings=xxx"));
        QVERIFY(written.endsWith("x\r\n") && written.size() > 1024 * 1024);
        QCOMPARE(config.read("korvan.ini"), kOld);
        p.kill();
        QVERIFY(p.waitForFinished(kPatience));
        QCOMPARE(config.read("korvan.ini"), kOld);
        QCOMPARE(profile_string(kComPortSection, "port"), QStringLiteral("1"));
        QVERIFY(write_profile_strings(kComPortSection, {{"port", "3"}}, nullptr));
        QCOMPARE(profile_string(kComPortSection, "port"), QStringLiteral("3"));
    }

    // Killed by the kernel in the middle of the write, as the temporary file grows past
    // 1 MiB: the old file is whole and nothing half-written lies beside it.
    void killed_in_the_middle_of_the_write() {
        TempConfig config;
        config.write("korvan.ini", kOld);
        const QString home = QFileInfo(config.dir()).path();
        QProcess p;
        p.setChildProcessModifier([] {
            std::signal(SIGXFSZ, SIG_DFL);
            const rlimit limit{1024 * 1024, 1024 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        p.start(writer(), {home, QString::number(4 * 1024 * 1024)});
        QVERIFY(p.waitForFinished(kPatience));
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
        QCOMPARE(config.read("korvan.ini"), kOld);
        QCOMPARE(QDir(config.dir()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{"korvan.ini"});
        QCOMPARE(profile_string(kComPortSection, "port"), QStringLiteral("1"));
    }
};

QTEST_GUILESS_MAIN(TestFileFaults)
#include "test_file_faults.moc"
