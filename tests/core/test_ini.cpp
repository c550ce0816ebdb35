// The settings file as the program reads and writes it: what a value reads as, and the
// exact bytes on disk after a write, including a write that cannot complete.
#include "core/settings_file.h"
#include "support/file_size_limit.h"
#include "support/fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvan;
using korvan::test::FileSizeLimit;
using korvan::test::TempConfig;

namespace {
// The settings file's name inside the folder that each TempConfig sets up.
const QString kFile = QStringLiteral("korvan.ini");
// A literal with its NUL bytes.
template <size_t N> QByteArray bytes(const char (&s)[N]) {
    // N - 1 drops only the literal's closing NUL. The NULs inside are kept, where building from a
    // plain char pointer would stop at the first one.
    return QByteArray(s, N - 1);
}
} // namespace

// Each test works in a fresh TempConfig, so the settings file starts absent or holds exactly what
// the test wrote.
class TestIni : public QObject {
    Q_OBJECT
  private slots:
    // Each row gives the file's bytes, the section and key asked for, and the value expected; an
    // empty expected means nothing is found.
    void reading_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        const QString com = kComPortSection;
        // Section and key names match in any case, and blanks around names and values are dropped.
        QTest::newRow("key in capitals") << QByteArray("[Com Port]\nPORT=3\n") << com << "port"
                                         << "3";
        QTest::newRow("section in small letters")
            << QByteArray("[com port]\nBaud=9600\n") << com << "baud"
            << "9600";
        QTest::newRow("blanks around names and value")
            << QByteArray("[ Com Port ]\n  port =  3  \n") << com << "port"
            << "3";
        QTest::newRow("CRLF line ends") << QByteArray("[Com Port]\r\nport=3\r\n") << com << "port"
                                        << "3";
        QTest::newRow("comment is no key")
            << QByteArray("[Com Port]\n;port=4\nport=5\n") << com << "port"
            << "5";
        // Of two keys that match, the first wins.
        QTest::newRow("first of two keys")
            << QByteArray("[Com Port]\nport=1\nPort=2\n") << com << "port"
            << "1";
        // Only the first matching section is read, so baud, given only in the second [COM PORT],
        // is not found.
        QTest::newRow("first of two sections")
            << QByteArray("[Com Port]\nport=1\n[Other]\n[COM PORT]\nport=2\nbaud=300\n") << com
            << "baud"
            << "";
        QTest::newRow("key before any section") << QByteArray("port=3\n") << com << "port"
                                                << "";
        QTest::newRow("key of another section")
            << QByteArray("[Other]\nport=3\n[Com Port]\n") << com << "port"
            << "";
        // The value ends at the NUL, so "34" is not read.
        QTest::newRow("NUL ends the value") << bytes("[Com Port]\nport=12\0"
                                                     "34\n")
                                            << com << "port"
                                            << "12";
        // A value of 60 characters reads as its first 49.
        QTest::newRow("49 characters at most")
            << QByteArray("[Com Port]\nsettings=" + QByteArray(60, 'x') + "\n") << com << "settings"
            << QString(49, 'x');
        // Bytes that are not text before the section do not stop the section from being read.
        QTest::newRow("not a text file")
            << bytes("\x00\xff\xfe[\x01\n\x80\x81=\x00\n[Com Port]\nport=7\n") << com << "port"
            << "7";
        // One line nearly as long as kMaxConfigFileSize is passed over, and the lines after it are
        // still read.
        QTest::newRow("very long line")
            << QByteArray(QByteArray(kMaxConfigFileSize - 32, 'a') + "\n[Com Port]\nport=7") << com
            << "port"
            << "7";
        const QString by_id = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_"
                                             "A50285BI-if00-port0");
        // The device path is longer than 49 characters, yet a [Ports] value read through
        // bound_device comes back whole.
        QTest::newRow("[Ports] read whole")
            << QByteArray("[Ports]\n1=" + by_id.toLatin1() + "\n") << kPortsSection << "1" << by_id;
    }
    void reading() {
        QFETCH(QByteArray, file);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        TempConfig config;
        config.write(kFile, file);
        // A [Ports] key is read by number through bound_device; every other section goes through
        // profile_string.
        if (section == kPortsSection)
            QCOMPARE(bound_device(key.toInt()).value_or(QString()), expected);
        else
            QCOMPARE(profile_string(section, key), expected);
    }

    // With no file, both readers give nothing, and no error is raised.
    void missing_file_reads_empty() {
        TempConfig config;
        QCOMPARE(profile_string(kComPortSection, "port"), QString());
        QVERIFY(!bound_device(1));
    }

    // keys are written in one call, in the order listed. after is the whole file, byte for byte.
    void writing_data() {
        QTest::addColumn<QByteArray>("before"); // null: no file
        QTest::addColumn<QStringList>("keys");  // key=value, in the order written
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("new file") << QByteArray() << QStringList{"settings=19200,n,8,1", "port=1"}
                                  << QByteArray("[Com Port]\nsettings=19200,n,8,1\nport=1\n");
        // An existing key is changed in place, keeping its written case "PORT". A new key goes at
        // the end of its section, before the blank line, with the file's CRLF. Comments, other
        // sections and a last line without a line end stay as they were.
        QTest::newRow("other lines kept, new key at the end of its section")
            << QByteArray("; mine\r\n[Other]\r\nx = 1 \r\n[COM PORT]\r\nPORT=2\r\n"
                          "unknown=zz\r\n\r\n[Last]\r\ny=2")
            << QStringList{"port=5", "baud=9600"}
            << QByteArray("; mine\r\n[Other]\r\nx = 1 \r\n[COM PORT]\r\nPORT=5\r\n"
                          "unknown=zz\r\nbaud=9600\r\n\r\n[Last]\r\ny=2");
        // Only the first matching section is written; the second keeps port=2.
        QTest::newRow("first of two sections")
            << QByteArray("[Com Port]\nport=1\n[com port]\nport=2\n") << QStringList{"port=3"}
            << QByteArray("[Com Port]\nport=3\n[com port]\nport=2\n");
        // The last line gets a line end before the new section is added after it.
        QTest::newRow("new section after a last line without end")
            << QByteArray("[Ports]\n1=/dev/x") << QStringList{"port=1"}
            << QByteArray("[Ports]\n1=/dev/x\n[Com Port]\nport=1\n");
        // Each line-end character in a value becomes a space, so "\n" gives one space and "\r\n"
        // two. The value cannot start a section of its own.
        QTest::newRow("line end in a value adds no line")
            << QByteArray() << QStringList{"port=1\n[Evil]\r\nx=1"}
            << QByteArray("[Com Port]\nport=1 [Evil]  x=1\n");
    }
    void writing() {
        QFETCH(QByteArray, before);
        QFETCH(QStringList, keys);
        QFETCH(QByteArray, after);
        TempConfig config;
        if (!before.isNull())
            config.write(kFile, before);
        std::vector<std::pair<QString, QString>> pairs;
        for (const QString& kv : keys)
            pairs.emplace_back(kv.section(u'=', 0, 0), kv.section(u'=', 1));
        QString why;
        QVERIFY2(write_profile_strings(kComPortSection, pairs, &why), qPrintable(why));
        QCOMPARE(config.read(kFile), after);
    }

    void failed_write_keeps_the_old_file_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("read-only folder") << "read-only";
        QTest::newRow("disk full") << "full";
    }
    // A write that cannot finish must leave the old bytes on disk and nothing else in the folder.
    void failed_write_keeps_the_old_file() {
        QFETCH(QString, how);
        TempConfig config;
        const QByteArray old("[Com Port]\nport=1\n");
        config.write(kFile, old);
        QString why;
        bool written = false;
        if (how == "read-only") {
            KORVAN_RUN_UNPRIVILEGED();
            // With read and search rights only, no new file can be made in the folder. Full rights
            // are restored afterwards so the folder can be written and removed again.
            QFile::setPermissions(config.dir(), QFile::ReadOwner | QFile::ExeOwner);
            written = write_profile_strings(kComPortSection, {{"baud", "9600"}}, &why);
            QFile::setPermissions(config.dir(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        } else {
            // The limit is set below the size of the new contents, so the write runs out of room
            // partway through.
            FileSizeLimit limit(8);
            written = write_profile_strings(kComPortSection, {{"baud", "9600"}}, &why);
        }
        QVERIFY(!written);
        QVERIFY(!why.isEmpty());
        QCOMPARE(config.read(kFile), old);
        // Hidden files are listed too, so a leftover temporary file beside the settings file would
        // fail the check.
        QCOMPARE(QDir(config.dir()).entryList(QDir::Files | QDir::Hidden), QStringList{kFile});
    }

    // Dotfile managers link the file into a repository, and a shared machine may keep
    // it in a group: the replace writes through the link and keeps owner, group, mode.
    void replace_keeps_owner_group_and_mode_data() {
        QTest::addColumn<bool>("linked");
        QTest::addColumn<int>("mode");
        QTest::newRow("file of its own") << false << 0604;
        QTest::newRow("through a symbolic link") << true << 0600;
    }
    // The file is replaced by a write. Owner, group and mode are read back from the target, which
    // is the link's target when the file is a link.
    void replace_keeps_owner_group_and_mode() {
        QFETCH(bool, linked);
        QFETCH(int, mode);
        // Only root can give the file to another owner and group, so other users skip this test.
        if (geteuid() != 0)
            QSKIP("needs root to give the file to another owner and group");
        TempConfig config;
        QTemporaryDir elsewhere;
        QDir().mkpath(config.dir());
        const QString file = config.dir() + "/" + kFile;
        const QString target = linked ? elsewhere.path() + "/korvan.ini" : file;
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Com Port]\nport=1\n");
        f.close();
        if (linked)
            QVERIFY(QFile::link(target, file));
        const QByteArray name = QFile::encodeName(target);
        QCOMPARE(::chown(name.constData(), 65534, 65534), 0); // nobody, nogroup
        QCOMPARE(::chmod(name.constData(), mode_t(mode)), 0);

        QString why;
        QVERIFY2(write_profile_strings(kComPortSection, {{"port", "2"}}, &why), qPrintable(why));
        // A link stays a link, and the new bytes land in the file it points to.
        QCOMPARE(QFileInfo(file).isSymLink(), linked);
        QCOMPARE(config.read(kFile), QByteArray("[Com Port]\nport=2\n"));
        struct stat st {};
        QCOMPARE(::stat(name.constData(), &st), 0);
        QCOMPARE(int(st.st_uid), 65534);
        QCOMPARE(int(st.st_gid), 65534);
        // 07777 keeps the permission bits along with setuid, setgid and sticky, so the whole mode
        // must come back unchanged.
        QCOMPARE(int(st.st_mode & 07777), mode);
    }

    void no_configuration_folder() {
        // Without HOME, Qt would name //.config, and a write would make /.config.
        TempConfig config;
        // HOME is restored before any check, because a failing QCOMPARE returns at once and would
        // leave it unset for later tests. /.config is removed only when this test made it.
        const QByteArray home = qgetenv("HOME");
        const bool root_config = QFileInfo::exists("/.config");
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("HOME");
        const QString path = settings_path();
        const QString motor_path = motor_type_path();
        QString why;
        const bool written = write_profile_strings(kComPortSection, {{"port", "1"}}, &why);
        const QString value = profile_string(kComPortSection, "port");
        qputenv("HOME", home);
        if (!root_config && QFileInfo::exists("/.config/korvan"))
            QDir("/.config").removeRecursively();
        // With neither variable set, there is no settings path and no motor type path. The write
        // is refused with this reason, and the read gives nothing.
        QCOMPARE(path, QString());
        QCOMPARE(motor_path, QString());
        QVERIFY(!written);
        QCOMPARE(why, QStringLiteral("neither XDG_CONFIG_HOME nor HOME is set"));
        QCOMPARE(value, QString());
        // The write made no folder, not even the one TempConfig names.
        QCOMPARE(QDir(config.dir()).exists(), false);
    }

    void folder_that_cannot_be_made() {
        TempConfig config;
        // Where the folder should be there is a file.
        QFile blocker(config.dir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.write("mine");
        blocker.close();
        QString why;
        QVERIFY(!write_profile_strings(kComPortSection, {{"port", "1"}}, &why));
        QVERIFY(!why.isEmpty());
        QVERIFY(blocker.open(QIODevice::ReadOnly));
        QCOMPARE(blocker.readAll(), QByteArray("mine"));
    }
};

QTEST_GUILESS_MAIN(TestIni)
#include "test_ini.moc"
