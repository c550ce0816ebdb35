/*
 * Test fixtures for the GUI tests: a temporary configuration and state home set through XDG
 * variables, pollers that answer message boxes and named modal windows, a check for overlapping
 * label texts, event-pumping waits, a child that holds a device open, and a rerun of the current
 * case as an unprivileged user when running as root. The pollers are 10 ms QTimers, so they act
 * only while the test lets the event loop run, as inside wait_until() or a dialog's exec.
 * when_modal() ties each watch to the test function and data row that set it.
 */
#include "support/fixture.h"

#include "core/settings_file.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QStyle>
#include <QTest>
#include <QTextDocument>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace korvan::test {

TempConfig::TempConfig() {
    // Qt keeps its own settings (the file dialogs' history) under the config folder of
    // the moment, and writes them when the process ends, after this folder is gone:
    // that would make it again, outside any test's reach. Tests keep them nowhere.
    for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
    // Whether the variable was set is kept apart from its value, so the destructor can tell an
    // unset variable from an empty one and restore either exactly.
    had_old_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    old_ = qgetenv("XDG_CONFIG_HOME");
    // root_ is built before this body runs, so its folder already exists.
    qputenv("XDG_CONFIG_HOME", root_.path().toLocal8Bit());
    had_old_state_ = qEnvironmentVariableIsSet("XDG_STATE_HOME");
    old_state_ = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", (root_.path() + QStringLiteral("/state")).toLocal8Bit());
}

// After this body, root_'s own destructor removes the temporary folder.
TempConfig::~TempConfig() {
    if (had_old_)
        qputenv("XDG_CONFIG_HOME", old_);
    else
        qunsetenv("XDG_CONFIG_HOME");
    if (had_old_state_)
        qputenv("XDG_STATE_HOME", old_state_);
    else
        qunsetenv("XDG_STATE_HOME");
}

QString TempConfig::state_dir() const {
    return root_.path() + QStringLiteral("/state/korvan");
}

QStringList TempConfig::jog_notes() const {
    // Only plain files matching jog-* are listed, as bare names without the folder.
    return QDir(state_dir()).entryList({QStringLiteral("jog-*")}, QDir::Files);
}

QString TempConfig::dir() const {
    return root_.path() + QStringLiteral("/korvan");
}

void TempConfig::write(const QString& name, const QByteArray& bytes) const {
    // The program folder may not exist yet, so it is made first. Truncate ensures a shorter write
    // leaves no tail of the old contents.
    QDir().mkpath(dir());
    QFile f(dir() + u'/' + name);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

QByteArray TempConfig::read(const QString& name) const {
    QFile f(dir() + u'/' + name);
    // A missing or unreadable file reads as empty, the same as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TempConfig::bind(int port, const QString& device) const {
    // Writes one key, the port number as text, under kPortsSection.
    write_profile_strings(kPortsSection, {{QString::number(port), device}}, nullptr);
}

// Every 10 ms, each visible message box has its text and title recorded and is closed with Ok.
// done() hides the box, so the next tick does not record it twice.
MessageCatcher::MessageCatcher() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        const auto boxes = QApplication::topLevelWidgets();
        for (QWidget* w : boxes) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible())
                continue;
            texts << box->text();
            titles << box->windowTitle();
            // AutoText counts as markup only when Qt guesses the text is rich.
            if (box->textFormat() == Qt::RichText ||
                (box->textFormat() == Qt::AutoText && Qt::mightBeRichText(box->text())))
                as_markup << box->text();
            box->done(QMessageBox::Ok);
        }
    });
    timer_.start();
}

namespace {
// The test function and data row running now: a watch belongs to the one that set it.
QByteArray current_test() {
    const char* function = QTest::currentTestFunction();
    const char* tag = QTest::currentDataTag();
    // With no test running both names are null and become empty, so a function without rows gives
    // e.g. "open_port/".
    return QByteArray(function ? function : "") + '/' + (tag ? tag : "");
}
} // namespace

void when_modal(const QString& name, std::function<void(QWidget*)> action) {
    // The timer and clock live on the heap until the watch ends in one of three ways: the owning
    // test changed, the window showed, or kPatience passed. Each way stops the timer, schedules
    // its deletion and deletes the clock.
    auto* timer = new QTimer;
    auto* clock = new QElapsedTimer;
    clock->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, clock, name, action, owner = current_test()] {
        // A test that ended (failed, skipped) before its window showed leaves its watch
        // behind: it must never act, on what that test's stack held, in a later test.
        if (current_test() != owner) {
            timer->stop();
            timer->deleteLater();
            delete clock;
            return;
        }
        // Matched by objectName, and only once the window is visible.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == name && w->isVisible()) {
                // The action may wait (QTest::qWait deletes what deleteLater() marked),
                // and this lambda goes with the timer: it runs from a copy of its own.
                const std::function<void(QWidget*)> act = action;
                timer->stop();
                timer->deleteLater();
                delete clock;
                act(w);
                return;
            }
        }
        // A window that never shows only produces a warning; the test itself goes on.
        if (clock->elapsed() > kPatience) {
            timer->stop();
            timer->deleteLater();
            delete clock;
            qWarning("window %s never showed", qPrintable(name));
        }
    });
    timer->start();
}

void answer_file_dialog(const QString& name, const QString& path, Overwrite overwrite) {
    when_modal(name, [path, overwrite](QWidget* w) {
        auto* d = qobject_cast<QFileDialog*>(w);
        if (!d) {
            qWarning("%s is not a file dialog", qPrintable(w->objectName()));
            return;
        }
        // With Ask, the dialog's own overwrite confirmation stays in place.
        if (overwrite == Overwrite::Replace)
            d->setOption(QFileDialog::DontConfirmOverwrite); // the user said Yes
        d->selectFile(path);
        if (auto* name_txt = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name_txt->setText(path);
        static_cast<QDialog*>(d)->accept(); // QFileDialog::accept is protected
    });
}

namespace {
// A label's drawn text box in window coordinates; right and bottom lie one past the last pixel.
struct Extent {
    QString name;
    int left, right, top, bottom;
};

// Where a one-line label's text is drawn, in window coordinates.
std::optional<Extent> text_extent(const QWidget* window, const QLabel* l) {
    // Hidden, empty, wrapping and multi-line labels are skipped, since a single line of text is
    // all that is measured.
    if (!l->isVisibleTo(window) || l->text().isEmpty() || l->wordWrap() ||
        l->text().contains(u'\n'))
        return std::nullopt;
    const QRect cr =
        l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
    const QFontMetrics fm(l->font());
    const int width = fm.horizontalAdvance(l->text());
    int indent = l->indent();
    // A negative indent means QLabel's default: half an 'x' when the label has a frame, otherwise
    // none.
    if (indent < 0)
        indent = l->frameWidth() > 0 ? fm.horizontalAdvance(u'x') / 2 : 0;
    // Flips leading and trailing to left and right for right-to-left layouts.
    const Qt::Alignment align = QStyle::visualAlignment(l->layoutDirection(), l->alignment());
    int left = cr.left() + indent;
    // With cr spanning 0..99 and a 40-pixel text, right alignment gives 99 + 1 - 0 - 40 = 60, and
    // centring gives (100 - 40) / 2 = 30.
    if (align & Qt::AlignRight)
        left = cr.right() + 1 - indent - width;
    else if (align & Qt::AlignHCenter)
        left = cr.left() + (cr.width() - width) / 2;
    int top = cr.top();
    if (align & Qt::AlignBottom)
        top = cr.bottom() + 1 - fm.height();
    else if (align & Qt::AlignVCenter)
        top = cr.top() + (cr.height() - fm.height()) / 2;
    // Mapping to the window lets labels in different containers be compared.
    const QPoint at = l->mapTo(window, QPoint(left, top));
    return Extent{l->objectName(), at.x(), at.x() + width, at.y(), at.y() + fm.height()};
}
} // namespace

QStringList crowded_captions(const QWidget* window, int gap) {
    std::vector<Extent> texts;
    for (const QLabel* l : window->findChildren<QLabel*>())
        if (const auto e = text_extent(window, l))
            texts.push_back(*e);
    QStringList out;
    for (size_t i = 0; i < texts.size(); ++i)
        for (size_t j = i + 1; j < texts.size(); ++j) {
            const Extent& a = texts[i];
            const Extent& b = texts[j];
            // Two texts share a row when their vertical spans overlap.
            const bool same_row = a.top < b.bottom && b.top < a.bottom;
            // With gap 2, texts at 10..50 and 51..80 are crowded, because 50 + 2 > 51; they give
            // "a|b", the leftmost name first.
            const bool apart = a.right + gap <= b.left || b.right + gap <= a.left;
            if (same_row && !apart)
                out << (a.left <= b.left ? a.name + u'|' + b.name : b.name + u'|' + a.name);
        }
    // Sorted so that the result does not depend on the order findChildren returns.
    out.sort();
    return out;
}

bool wait_until(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    // done is checked before any wait, so a condition that already holds returns true at once
    // without running events.
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QTest::qWait(5);
    }
    return true;
}

DeviceHolder::DeviceHolder(const QString& device) {
    // The child's standard input is the device, so the device stays open for as long as sleep
    // runs.
    process_.setStandardInputFile(device);
    process_.start(QStringLiteral("sleep"), {QStringLiteral("1000")});
    started_ = process_.waitForStarted(kPatience);
}

void DeviceHolder::let_go() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        // Waiting after the kill means the device is closed by the time let_go() returns.
        process_.waitForFinished();
    }
}

// An unreadable stat file, as for a process that is gone, counts as not yet in the state.
bool wait_for_process_state(qint64 pid, char state, int ms) {
    return wait_until(
        [&] {
            QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!f.open(QIODevice::ReadOnly))
                return false;
            const QByteArray stat = f.readAll();
            // For "123 (a) b) T 1" the last ')' is the one after b, and two characters on is 'T'.
            const qsizetype close = stat.lastIndexOf(')'); // the name may hold anything
            return close > 0 && stat.size() > close + 2 && stat[close + 2] == state;
        },
        ms);
}

namespace {
constexpr uid_t kNobody = 65534; // nobody and nogroup on Debian

// Whether `path` and every folder above it let the user nobody through.
bool reachable_by_others(const QString& path) {
    // Checks the path itself and each folder above it, but not "/": for /usr/lib/x it checks
    // /usr/lib/x, /usr/lib and /usr for the execute bit for others.
    for (QString p = QFileInfo(path).absoluteFilePath(); !p.isEmpty() && p != u"/";
         p = QFileInfo(p).path()) {
        struct stat st {};
        if (::stat(QFile::encodeName(p).constData(), &st) != 0 || !(st.st_mode & S_IXOTH))
            return false;
    }
    return true;
}
} // namespace

UnprivilegedRun rerun_unprivileged() {
    UnprivilegedRun run;
    // As any other user, ran stays false and the macro lets the case go on.
    if (::geteuid() != 0)
        return run;
    // Set before any skip or failure, so the macro returns after reporting the child's verdict.
    run.ran = true;
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) {
        run.skipped = QStringLiteral("as root, needs setpriv (util-linux) to run this case as an "
                                     "unprivileged user");
        return run;
    }
    const QString program = QCoreApplication::applicationFilePath();
    if (!reachable_by_others(program) || !reachable_by_others(QDir::tempPath())) {
        run.skipped = QStringLiteral("as root, runs this case as the user nobody, who cannot "
                                     "reach %1 or %2")
                          .arg(program, QDir::tempPath());
        return run;
    }
    // The home and its subfolders are removed when this function returns, after the child has
    // ended.
    QTemporaryDir home;
    const QString tmp = home.filePath(QStringLiteral("tmp"));
    const QString runtime = home.filePath(QStringLiteral("run"));
    if (!home.isValid() || !QDir().mkpath(tmp) || !QDir().mkpath(runtime)) {
        run.failed = QStringLiteral("cannot make a home for the unprivileged child");
        return run;
    }
    // Each folder is owned by nobody and closed to everyone else, so the child can write in it.
    for (const QString& p : {home.path(), tmp, runtime})
        if (::chown(QFile::encodeName(p).constData(), kNobody, kNobody) != 0 ||
            ::chmod(QFile::encodeName(p).constData(), 0700) != 0) {
            run.failed = QStringLiteral("cannot give %1 to the user nobody").arg(p);
            return run;
        }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("TMPDIR"), tmp);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // Removed so that the child does not inherit folders that the parent pointed at, which root
    // owns.
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
        env.remove(QString::fromLatin1(name));
    // Gives the name the test runner takes on its command line: "function" or "function:tag".
    QString which = QString::fromLatin1(QTest::currentTestFunction());
    if (const char* tag = QTest::currentDataTag())
        which += u':' + QString::fromLatin1(tag);
    QProcess child;
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(home.path());
    child.setProcessChannelMode(QProcess::MergedChannels);
    const QString id = QString::number(kNobody);
    // Drops the real and effective user and group to nobody, clears supplementary groups and
    // removes all inheritable capabilities before starting the test program.
    child.start(setpriv, {"--reuid=" + id, "--regid=" + id, "--clear-groups", "--inh-caps=-all",
                          program, which});
    // A child still running after four times kPatience is killed and reported as failed.
    if (!child.waitForFinished(4 * kPatience)) {
        child.kill();
        child.waitForFinished();
        run.failed = QStringLiteral("the unprivileged run of %1 did not end").arg(which);
        return run;
    }
    const QString out = QString::fromLocal8Bit(child.readAll());
    // The child's own line for this case: PASS, SKIP with its reason, or FAIL!.
    const QRegularExpression line(
        QStringLiteral("^(PASS|SKIP|FAIL!) +: \\S+::%1(\\(%2\\))?(.*)$")
            .arg(QRegularExpression::escape(QString::fromLatin1(QTest::currentTestFunction())),
                 QRegularExpression::escape(QString::fromLatin1(QTest::currentDataTag()))),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(out);
    // A crash, a nonzero exit, a missing line or FAIL! all fail with the full output. PASS leaves
    // both fields empty, so the case simply returns.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || !m.hasMatch() ||
        m.captured(1) == u"FAIL!")
        run.failed =
            QStringLiteral("as the user nobody (exit %1):\n%2").arg(child.exitCode()).arg(out);
    else if (m.captured(1) == u"SKIP")
        run.skipped = QStringLiteral("as the user nobody: %1").arg(m.captured(3).trimmed());
    return run;
}

} // namespace korvan::test
