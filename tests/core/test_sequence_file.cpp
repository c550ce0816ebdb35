// Sequence files without a window: the round trip of every table the program can hold,
// the bad files (each refused whole, naming the file and the line), and the save.
#include "core/sequence_file.h"
#include "core/sequence_table.h"
#include "support/file_size_limit.h"
#include "support/fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace korvan;

namespace {

// Texts a field may hold: typed, pasted, or empty, including everything the format must
// escape and text that looks like the format's own marks.
const QStringList kOddTexts{"",
                            "0",
                            "-250",
                            "2000",
                            " 20 ",
                            "|",
                            "||",
                            "\\",
                            "\\|",
                            "a|b",
                            "#",
                            "# not a comment",
                            "\n",
                            "\r\n",
                            "\t",
                            "x\ry",
                            QString(QChar(0x1b)) + "[0m",
                            QString(QChar(0)),
                            QString(QChar(0x7f)),
                            "é",
                            "€",
                            "😀",
                            QString(QChar(0xd800)),
                            QString(QChar(0xdc00)) + "z",
                            "KORVAN SEQUENCE 1",
                            "\\x41",
                            "\\u0041",
                            "\\n",
                            "1,5",
                            "{CE1}",
                            QString(QChar(0xfeff)) + "x",
                            "  "};

// Joins zero to three texts drawn from kOddTexts. Empty results are therefore common, and bars,
// backslashes and escape-like text end up next to one another.
QString odd(QRandomGenerator& r) {
    QString s;
    const int parts = r.bounded(0, 4);
    for (int i = 0; i < parts; ++i)
        s += kOddTexts[r.bounded(qsizetype(kOddTexts.size()))];
    return s;
}

// Builds count lines from a fixed seed, so every run tests the same tables.
std::vector<SequenceLine> generated(int count, quint32 seed) {
    QRandomGenerator r(seed);
    std::vector<SequenceLine> lines;
    lines.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        // The code is at most two characters and the mode one of four texts, as a
        // store leaves them; the rest is typed text.
        const QString code = odd(r).left(r.bounded(0, 3));
        const QString modes[] = {"0", "1", "2", "-1"};
        // A braced list is evaluated left to right, so the random draws happen in a fixed order
        // and a seed gives the same lines on every run.
        lines.push_back({code, odd(r), odd(r), odd(r), odd(r), modes[r.bounded(4)], odd(r)});
    }
    return lines;
}

// Compares all seven fields, so a failing check can name the first line that differs.
bool same(const SequenceLine& a, const SequenceLine& b) {
    return a.code == b.code && a.steps == b.steps && a.start_rate == b.start_rate &&
           a.max_rate == b.max_rate && a.ramp == b.ramp && a.mode == b.mode && a.dwell == b.dwell;
}

// The first line of every written file. It is reused here to build bad files that get past the
// header check.
const QByteArray kHeader = "KORVAN SEQUENCE 1\n";
// Placed in the output vector before a read. A refused read must leave it exactly as it was, and a
// successful read must replace it rather than append to it.
const SequenceLine kSentinel{"ID", "1", "2", "3", "4", "0", "5"};

} // namespace

// Lets a whole table be a data column of round_trip.
Q_DECLARE_METATYPE(std::vector<korvan::SequenceLine>)

class TestSequenceFile : public QObject {
    Q_OBJECT

  private slots:
    void round_trip_data() {
        QTest::addColumn<std::vector<SequenceLine>>("lines");
        QTest::newRow("empty table") << std::vector<SequenceLine>{};
        QTest::newRow("motor type 4 defaults")
            << std::vector<SequenceLine>{{"IE", "1000", "200", "600", "5", "0", "20"}};
        QTest::newRow("every field empty")
            << std::vector<SequenceLine>{{"", "", "", "", "", "-1", ""}};
        QTest::newRow("a code starting with #") << std::vector<SequenceLine>{
            {"#", "", "", "", "", "0", ""}, {"#x", "#", "", "", "", "0", "#"}};
        // Three fixed seeds give varied tables that are still identical on every run.
        for (quint32 seed : {1u, 2u, 3u})
            QTest::newRow(qPrintable(QStringLiteral("200 generated lines, seed %1").arg(seed)))
                << generated(200, seed);
        // kMaxSequenceLines lines, the most a table can hold, generated from seed 7.
        QTest::newRow("32767 generated lines, the limit") << generated(kMaxSequenceLines, 7);
    }
    void round_trip() {
        QFETCH(std::vector<SequenceLine>, lines);
        QTemporaryDir dir;
        const QString path = dir.filePath("job.kseq");
        QString error;
        QVERIFY2(write_sequence_file(path, lines, &error), qPrintable(error));
        // Because back starts with one sentinel line, ending with exactly lines.size() entries
        // proves the read replaced its content.
        std::vector<SequenceLine> back{kSentinel};
        QVERIFY2(read_sequence_file(path, &back, &error), qPrintable(error));
        QCOMPARE(back.size(), lines.size());
        const int n = int(lines.size());
        for (int i = 0; i < n; ++i) {
            QVERIFY2(same(back[std::size_t(i)], lines[std::size_t(i)]),
                     qPrintable(QStringLiteral("line %1").arg(i + 1)));
            // The board gets the same bytes from the opened table.
            QCOMPARE(sequence_line_command(i + 1, n, back[std::size_t(i)]).toLatin1(),
                     sequence_line_command(i + 1, n, lines[std::size_t(i)]).toLatin1());
        }
        // Written twice, the same bytes: a file diffs cleanly.
        QCOMPARE(sequence_file_bytes(back), sequence_file_bytes(lines));
    }

    void the_file_is_readable_text() {
        // Worked example of the format: the header, then one comment line naming the columns, then
        // one row per line with mode moved second. A bar is written as \|, a backslash is doubled,
        // a newline becomes \n, and empty fields leave bars side by side.
        const QByteArray bytes = sequence_file_bytes({{"IE", "1000", "200", "600", "5", "0", "20"},
                                                      {"CQ", "a|b\\c", "", "", "", "-1", "x\ny"}});
        QCOMPARE(bytes, QByteArray("KORVAN SEQUENCE 1\n"
                                   "# code|mode|steps|start rate|max rate|ramp|dwell\n"
                                   "IE|0|1000|200|600|5|20\n"
                                   "CQ|-1|a\\|b\\\\c||||x\\ny\n"));
    }

    void written_by_hand_data() {
        QTest::addColumn<QByteArray>("bytes");
        // Every row here reads back as the motor type 4 defaults. CRLF line ends are accepted, and
        // # comment lines and empty or blank-only lines are all skipped, so #ID|... never becomes
        // a line.
        QTest::newRow("CRLF, comments, blank lines")
            << QByteArray("KORVAN SEQUENCE 1\r\n# my job\r\n\r\nIE|0|1000|200|600|5|20\r\n  \r\n"
                          "#ID|0|9|9|9|9|9\r\n");
        // The byte order mark before the header is skipped, and the final row needs no line end.
        QTest::newRow("byte order mark, no last line end")
            << QByteArray("\xEF\xBB\xBFKORVAN SEQUENCE 1\nIE|0|1000|200|600|5|20");
        QTest::newRow("escapes of every kind")
            << QByteArray("KORVAN SEQUENCE 1\nI\\x45|0|1\\u0030\\x300|200|600|5|20\n");
    }
    void written_by_hand() {
        QFETCH(QByteArray, bytes);
        std::vector<SequenceLine> lines;
        QString error;
        QVERIFY2(parse_sequence_file(bytes, "hand.kseq", &lines, &error), qPrintable(error));
        QCOMPARE(lines.size(), std::size_t(1));
        QVERIFY(same(lines[0], {"IE", "1000", "200", "600", "5", "0", "20"}));
    }

    void bad_files_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("says");
        QTest::newRow("empty file") << QByteArray() << 1 << "not a Korvan sequence file";
        QTest::newRow("not the format")
            << QByteArray("[Com Port]\nport=1\n") << 1 << "not a Korvan sequence file";
        QTest::newRow("unknown version")
            << QByteArray("KORVAN SEQUENCE one\n") << 1 << "unknown format version \"one\"";
        QTest::newRow("version 0")
            << QByteArray("KORVAN SEQUENCE 0\n") << 1 << "unknown format version \"0\"";
        QTest::newRow("a later version") << QByteArray("KORVAN SEQUENCE 2\nIE|0|1|2|3|4|5|6|7\n")
                                         << 1 << "written by a later version of the program";
        QTest::newRow("too few fields") << kHeader + "IE|0|1000|200|600|5|20\nIE|0|1000\n"
                                        << 3 << "3 fields where a sequence line has 7";
        QTest::newRow("too many fields") << kHeader + "IE|0|1000|200|600|5|20|9\n"
                                         << 2 << "8 fields where a sequence line has 7";
        QTest::newRow("not UTF-8") << kHeader + "# ok\nIE|0|10\xff\xfe|200|600|5|20\n"
                                   << 3 << "not UTF-8 text";
        QTest::newRow("unknown escape") << kHeader + "IE|0|\\q|200|600|5|20\n"
                                        << 2 << "unknown escape \"\\q\"";
        // The backslash is the last character of the row, so the escape has no character to act
        // on.
        QTest::newRow("unfinished escape") << kHeader + "IE|0|1|200|600|5|20\\\n"
                                           << 2 << "in the middle of an escape";
        QTest::newRow("short hex escape") << kHeader + "IE|0|\\x4|200|600|5|20\n"
                                          << 2 << "needs 2 hexadecimal digits";
        // Arabic-Indic digits are digits, but not hexadecimal ones.
        QTest::newRow("hex escape of other digits")
            << kHeader + "IE|0|\\x\xd9\xa3\xd9\xa3|200|600|5|20\n"
            << 2 << "needs 2 hexadecimal digits";
        QByteArray many = kHeader;
        for (int i = 0; i < kMaxSequenceLines + 1; ++i)
            many += "IE|0|1000|200|600|5|20\n";
        QTest::newRow("32768 lines")
            << many << kMaxSequenceLines + 2 << "more than 32767 sequence lines";
    }
    void bad_files() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, line);
        QFETCH(QString, says);
        // Written to a real file because read_sequence_file takes a path, and the error must begin
        // with that path and the line number.
        QTemporaryDir dir;
        const QString path = dir.filePath("bad.kseq");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        std::vector<SequenceLine> lines{kSentinel};
        QString error;
        QVERIFY(!read_sequence_file(path, &lines, &error));
        QVERIFY2(error.startsWith(QStringLiteral("%1, line %2: ").arg(path).arg(line)),
                 qPrintable(error));
        QVERIFY2(error.contains(says), qPrintable(error));
        // Refused whole: the sentinel alone remains, unchanged.
        QCOMPARE(lines.size(), std::size_t(1));
        QVERIFY(same(lines[0], kSentinel));
    }

    void files_that_are_no_sequence_files_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("says");
        QTest::newRow("missing") << "missing"
                                 << "the file does not exist";
        QTest::newRow("a folder") << "folder"
                                  << "not a regular file";
        QTest::newRow("a FIFO, which must not hang") << "fifo"
                                                     << "not a regular file";
        QTest::newRow("a device") << "device"
                                  << "not a regular file";
        QTest::newRow("larger than any sequence") << "huge"
                                                  << "too large to be a sequence file";
        QTest::newRow("unreadable") << "unreadable"
                                    << "permission denied";
    }
    // Each kind is refused as a whole, so the error begins with the path and no line number.
    void files_that_are_no_sequence_files() {
        QFETCH(QString, kind);
        QFETCH(QString, says);
        QTemporaryDir dir;
        QString path = dir.filePath("x.kseq");
        if (kind == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == "device") {
            // /dev/null exists on Linux and is a character device, not a regular file.
            path = "/dev/null";
        } else if (kind == "huge") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The header comes first, so the only reason left to refuse the file is its size.
            f.write(kHeader);
            QVERIFY(f.resize(kMaxSequenceFileBytes + 1)); // sparse: costs no disk
        } else if (kind == "unreadable") {
            // Root ignores permission bits and could read the file regardless.
            KORVAN_RUN_UNPRIVILEGED();
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(kHeader);
            f.close();
            // Only the owner's write bit remains, so opening the file for reading fails with
            // permission denied.
            QVERIFY(f.setPermissions(QFileDevice::WriteOwner));
        }
        std::vector<SequenceLine> lines{kSentinel};
        QString error;
        QVERIFY(!read_sequence_file(path, &lines, &error));
        QVERIFY2(error.startsWith(path + ": "), qPrintable(error));
        QVERIFY2(error.contains(says), qPrintable(error));
        QVERIFY(lines.size() == 1 && same(lines[0], kSentinel));
    }

    // Opening a serial device raises its control lines (a board may reset on DTR), so what
    // is not a regular file is refused before it is opened. A writer waiting on a FIFO
    // shows whether the reader opened it.
    void what_is_no_file_is_not_opened() {
        QTemporaryDir dir;
        const QByteArray fifo = QFile::encodeName(dir.filePath("port.kseq"));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        std::atomic<bool> writer_in{false};
        std::atomic<pid_t> writer_tid{0};
        // The writer thread blocks in its open until something opens the FIFO for reading, so
        // writer_in turns true only if a reader appeared.
        std::thread writer([&] {
            // Records the thread's own id, so its entry under /proc/self/task can be found.
            writer_tid = ::gettid();
            const int fd = ::open(fifo.constData(), O_WRONLY); // waits for a reader
            writer_in = true;
            if (fd >= 0)
                ::close(fd);
        });
        // Until the writer waits inside openat (syscall 257), a reader would not wake it.
        QTRY_VERIFY_WITH_TIMEOUT(writer_tid != 0, korvan::test::kPatience);
        // The first field in this file is the number of the system call the thread is currently
        // blocked in.
        const QString call = QStringLiteral("/proc/self/task/%1/syscall").arg(writer_tid.load());
        const auto writer_waits = [&] {
            QFile f(call);
            return f.open(QIODevice::ReadOnly) && f.readAll().startsWith("257 ");
        };
        QTRY_VERIFY_WITH_TIMEOUT(writer_waits(), korvan::test::kPatience);
        // Every open of the FIFO is told here, within the opening call itself.
        const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(opens >= 0 && ::inotify_add_watch(opens, fifo.constData(), IN_OPEN) >= 0);
        std::vector<SequenceLine> lines{kSentinel};
        QString error;
        QVERIFY(!read_sequence_file(QFile::decodeName(fifo), &lines, &error));
        const auto opened = [&] {
            // An event for the watched file itself carries no name, so bytes read divided by the
            // event size counts the opens. The non-blocking read fails when nothing arrived, and
            // that case counts as 0.
            alignas(inotify_event) char buf[4096];
            const ssize_t n = ::read(opens, buf, sizeof buf);
            return n > 0 ? int(n / sizeof(inotify_event)) : 0;
        };
        const int by_reader = opened();
        // Read before the test's own open below, which would release the writer.
        const bool writer_woke = writer_in;
        const int fd = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK); // lets a waiting writer go
        const int by_test = opened(); // the watch works: the test's own open is seen
        writer.join();
        ::close(fd);
        ::close(opens);
        QVERIFY(by_test >= 1); // the writer, woken by it, may be seen too
        QVERIFY2(by_reader == 0 && !writer_woke, "the FIFO was opened");
        QVERIFY2(error.contains("not a regular file"), qPrintable(error));
    }

    // A save under a 4096-byte file size limit must fail without changing the previous file and
    // without leaving a second file in the folder.
    void a_full_disk_keeps_the_old_file() {
        QTemporaryDir dir;
        const QString path = dir.filePath("job.kseq");
        const std::vector<SequenceLine> old{{"IE", "1000", "200", "600", "5", "0", "20"}};
        QVERIFY(write_sequence_file(path, old, nullptr));
        const QByteArray before = sequence_file_bytes(old);
        QString error;
        {
            // The limit object lives only inside these braces, so only the failing write runs
            // under it.
            test::FileSizeLimit limit(4096);
            QVERIFY(!write_sequence_file(path, generated(500, 9), &error));
        }
        QVERIFY2(error.startsWith(path + ": "), qPrintable(error));
        QVERIFY2(error.contains("full"), qPrintable(error));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"job.kseq"});
    }

    // A sequence may take up to the format's limit, beyond the settings file's: one
    // saved once is saved again over itself.
    void a_large_sequence_is_saved_again() {
        QTemporaryDir dir;
        const QString path = dir.filePath("job.kseq");
        // 30000 rows with 40-digit steps make a file larger than 1 MiB, which the size check below
        // confirms before the second save.
        const QString wide(40, QLatin1Char('9'));
        std::vector<SequenceLine> lines(30000,
                                        SequenceLine{"IE", wide, "200", "600", "5", "0", "20"});
        QString error;
        QVERIFY2(write_sequence_file(path, lines, &error), qPrintable(error));
        QVERIFY(QFileInfo(path).size() > (1 << 20));
        // Changing the last row shows that the second save really replaced the file.
        lines.back().dwell = QStringLiteral("21");
        QVERIFY2(write_sequence_file(path, lines, &error), qPrintable(error));
        std::vector<SequenceLine> back;
        QVERIFY2(read_sequence_file(path, &back, &error), qPrintable(error));
        QCOMPARE(back.size(), lines.size());
        QCOMPARE(back.back().dwell, QStringLiteral("21"));
    }

    void a_read_only_folder_is_reported() {
        // Root could write in the folder despite its permissions.
        KORVAN_RUN_UNPRIVILEGED();
        QTemporaryDir dir;
        const QString folder = dir.filePath("ro");
        QVERIFY(QDir().mkpath(folder));
        // The owner may list and enter the folder but may not create files in it.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QString error;
        QVERIFY(!write_sequence_file(folder + "/job.kseq", {}, &error));
        QVERIFY2(error.contains("cannot write in the folder"), qPrintable(error));
    }

    // A file that refuses to be replaced is named as the cause, once: not its folder.
    void a_file_that_may_not_be_written_is_said_so_data() {
        QTest::addColumn<bool>("immutable");
        QTest::newRow("read-only") << false;
        QTest::newRow("immutable") << true;
    }
    void a_file_that_may_not_be_written_is_said_so() {
        QFETCH(bool, immutable);
        // Only the read-only case needs to run unprivileged, because root may replace a read-only
        // file. Setting the immutable flag needs privileges.
        if (!immutable)
            KORVAN_RUN_UNPRIVILEGED();
        QTemporaryDir dir;
        const QString path = dir.filePath("job.kseq");
        QString error;
        QVERIFY2(write_sequence_file(path, {kSentinel}, &error), qPrintable(error));
        if (immutable) {
            if (QProcess::execute("chattr", {"+i", path}) != 0)
                QSKIP("chattr +i is refused here (not root, or the file system has no such flag)");
        } else {
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
        }
        // Clears the immutable flag on every way out of the test, including a failed check, so the
        // temporary folder can be removed.
        const auto free = qScopeGuard([&] {
            if (immutable)
                QProcess::execute("chattr", {"-i", path});
        });
        QVERIFY(!write_sequence_file(path, {}, &error));
        QCOMPARE(error, path + ": the file may not be written (it is read-only or immutable)");
    }

    // A save through a symbolic link lands in the link's target: a failure names the
    // target's folder, the one that refused.
    void a_save_through_a_link_names_the_target_folder_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("says");
        QTest::newRow("a folder no one may write in (not even root)")
            << "/proc/job.kseq"
            << "cannot write in the folder /proc";
        QTest::newRow("a folder that is gone") << "@/gone/job.kseq"
                                               << "the folder @/gone does not exist";
    }
    void a_save_through_a_link_names_the_target_folder() {
        QFETCH(QString, target);
        QFETCH(QString, says);
        QTemporaryDir dir;
        // Expands the @ placeholder to the temporary folder's path, in both the target and the
        // expected message.
        target.replace(u'@', dir.path());
        says.replace(u'@', dir.path());
        const QString link = dir.filePath("job.kseq");
        // A symbolic link may point at a target that does not exist, which is how the
        // vanished-folder case is built.
        QVERIFY(QFile::link(target, link));
        QString error;
        QVERIFY(!write_sequence_file(link, {kSentinel}, &error));
        QVERIFY2(error.startsWith(link + ": "), qPrintable(error));
        QVERIFY2(error.contains(says), qPrintable(error));
        // The failed save leaves the link a link; it has not been replaced by a regular file.
        QVERIFY(QFileInfo(link).isSymLink());
    }

    // A name that is not UTF-8 is there all the same: it is not "missing".
    void a_name_that_is_not_utf8_is_said_so() {
        QTemporaryDir dir;
        // The name's last raw bytes are not valid UTF-8, so the name exists only as bytes on disk.
        const QByteArray raw = QFile::encodeName(dir.path()) + "/job-\xff\xfe.kseq";
        // O_EXCL makes the call create a new file and fail if one is already there.
        const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
        // How the program gets the name, from a listing, a file dialog or the command line.
        const QString path = QFile::decodeName(raw);
        std::vector<SequenceLine> lines;
        QString error;
        QVERIFY(!read_sequence_file(path, &lines, &error));
        QVERIFY2(!error.contains("does not exist"), qPrintable(error));
        QVERIFY2(error.contains("name is not valid UTF-8"), qPrintable(error));
        // A name that is simply not there still says so.
        QVERIFY(
            !read_sequence_file(dir.filePath(QStringLiteral("other-\ufffd.kseq")), &lines, &error));
        // This name is valid UTF-8 and no such file exists, so the error must be the plain
        // missing-file one.
        QVERIFY2(error.endsWith("the file does not exist"), qPrintable(error));
    }

    void a_system_folder_is_reported() {
        // Not writable even for root.
        QString error;
        QVERIFY(!write_sequence_file("/proc/job.kseq", {}, &error));
        // The error names the file first and then the folder that refused it.
        QVERIFY2(error.startsWith("/proc/job.kseq: "), qPrintable(error));
        QVERIFY2(error.contains("cannot write in the folder /proc"), qPrintable(error));
    }

    // store sets the unsaved flag, and mark_saved clears it.
    void unsaved_lines() {
        SequenceTable t;
        QVERIFY(!t.unsaved());
        t.store(kSentinel);
        QVERIFY(t.unsaved());
        t.mark_saved();
        QVERIFY(!t.unsaved());
        QVERIFY(t.replace({kSentinel, kSentinel}));
        QVERIFY(!t.unsaved()); // only opened
        t.store(kSentinel);
        QVERIFY(t.unsaved());
        t.clear();
        QVERIFY(!t.unsaved()); // nothing left to lose
        QCOMPARE(t.state(), SequenceTable::State::Empty);
        // One line over the limit: replace refuses it, and the table stays empty.
        std::vector<SequenceLine> too_many(std::size_t(kMaxSequenceLines) + 1, kSentinel);
        QVERIFY(!t.replace(too_many));
        QCOMPARE(t.count(), 0);
    }

    void suffix() {
        // The suffix is added only when the name has none, and an empty path stays empty instead
        // of becoming .kseq.
        QCOMPARE(with_sequence_suffix("/a/job"), QString("/a/job.kseq"));
        QCOMPARE(with_sequence_suffix("/a/job.txt"), QString("/a/job.txt"));
        QCOMPARE(with_sequence_suffix(""), QString());
    }
};

// Runs the tests under a core application, so no display is needed.
QTEST_GUILESS_MAIN(TestSequenceFile)
#include "test_sequence_file.moc"
