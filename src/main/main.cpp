#include "gui/app.h"
#include "main/start.h"

#include <QApplication>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is_unset(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr || *value == '\0';
}

// Qt aborts without a window system, with advice to reinstall; a platform chosen by
// variable or by Qt's -platform option (offscreen, vnc, ...) needs none.
bool no_graphical_session(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return false;
    return is_unset("DISPLAY") && is_unset("WAYLAND_DISPLAY") && is_unset("QT_QPA_PLATFORM");
}

// While Qt starts: its window system warnings are held back, and should it then give
// up (a DISPLAY whose server is gone, a platform that does not exist) the first of
// them is said in one line instead of Qt's abort and its advice to reinstall.
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
bool g_qt_starting = false;
QList<HeldMessage> g_qt_held;
QtMessageHandler g_qt_handler = nullptr;

void while_qt_starts(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (g_qt_starting && type == QtFatalMsg) {
        const QString reason = g_qt_held.isEmpty() ? message : g_qt_held.first().text.trimmed();
        std::fprintf(
            stderr,
            "korvan: cannot start its windows: %s; to run it headless: xvfb-run -a korvan\n",
            reason.toLocal8Bit().constData());
        std::_Exit(1);
    }
    if (g_qt_starting && context.category && std::strncmp(context.category, "qt.qpa", 6) == 0) {
        g_qt_held.append({type, QByteArray(context.category), message});
        return;
    }
    if (g_qt_handler)
        g_qt_handler(type, context, message);
}

const char kUsage[] =
    "Usage: korvan [Qt options] [FILE]\n"
    "Sets up and commands the Korvan stepper motor controller over a serial port.\n"
    "\n"
    "  FILE        a sequence file (.kseq) to open at start-up; put -- before a name\n"
    "              that begins with -\n"
    "  -h, --help  show this help\n"
    "  --version   show the version\n"
    "\n"
    "Qt's own options are taken too, for example -platform offscreen.\n"
    "More in man korvan.\n";

// Help and the version need no window system, so they are looked for before Qt starts.
const char* help_or_version(int argc, char** argv) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 ||
            std::strcmp(argv[i], "--version") == 0)
            return argv[i];
    return nullptr;
}

// Qt's own options, as QApplication takes them out of the command line (with one
// dash or two) before the program sees it; known before Qt starts, so that a wrong
// command line is said as such even where no window system answers.
enum class QtOption { None, Alone, Value, ValueIfAny };

QtOption qt_option(QString option) {
    if (option.startsWith(u"--"))
        option.remove(0, 1);
    for (const char* prefix : {"-style=", "-stylesheet=", "-qmljsdebugger="})
        if (option.startsWith(QLatin1String(prefix)))
            return QtOption::Alone;
    // Qt takes these, and the next argument, even when none follows.
    static const QStringList value = {
        "-platform", "-platformpluginpath", "-platformtheme", "-plugin",      "-qwindowgeometry",
        "-geometry", "-qwindowtitle",       "-title",         "-qwindowicon", "-icon"};
    // These only with a value after them; alone, Qt leaves them to the program.
    static const QStringList value_if_any = {"-session", "-style", "-stylesheet",
                                             "-display", "-name",  "-visual"};
    static const QStringList alone = {"-reverse", "-testability", "-widgetcount",
                                      "-nograb",  "-dograb",      "-sync"};
    if (value.contains(option))
        return QtOption::Value;
    if (value_if_any.contains(option))
        return QtOption::ValueIfAny;
    return alone.contains(option) ? QtOption::Alone : QtOption::None;
}

// The command line without Qt's own options and their values (before "--" only).
QStringList without_qt_options(int argc, char** argv) {
    QStringList rest;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (options && a == u"--")
            options = false;
        switch (options ? qt_option(a) : QtOption::None) {
        case QtOption::Alone:
            break;
        case QtOption::Value:
            ++i;
            break;
        case QtOption::ValueIfAny:
            if (i + 1 < argc)
                ++i;
            else
                rest.append(a);
            break;
        case QtOption::None:
            rest.append(a);
            break;
        }
    }
    return rest;
}

// The sequence file named on the command line once Qt has taken its own options out:
// at most one, and anything else that looks like an option is refused rather than
// opened as a file. False with the one line to print.
bool file_arguments(const QStringList& arguments, QStringList* files, QString* error) {
    bool options = true;
    for (const QString& a : arguments) {
        if (options && a == u"--") {
            options = false;
        } else if (options && a.size() > 1 && a.startsWith(u'-')) {
            *error = QStringLiteral("unknown option %1").arg(a);
            return false;
        } else if (!files->isEmpty()) {
            *error = QStringLiteral("one FILE at most, not also %1").arg(a);
            return false;
        } else {
            files->append(a);
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Its standard error piped into a reader that went away must not end the program
    // (with a jog running); the write fails, nothing more.
    std::signal(SIGPIPE, SIG_IGN);
    if (const char* asked = help_or_version(argc, argv)) {
        if (std::strcmp(asked, "--version") == 0)
            std::printf("korvan %s\n", KORVAN_VERSION);
        else
            std::fputs(kUsage, stdout);
        return 0;
    }
    // A wrong command line is a usage error whether or not a window system answers.
    {
        QStringList files;
        QString error;
        if (!file_arguments(without_qt_options(argc, argv), &files, &error)) {
            std::fprintf(stderr, "korvan: %s (korvan --help shows the usage)\n",
                         error.toLocal8Bit().constData());
            return 2;
        }
    }
    if (no_graphical_session(argc, argv)) {
        std::fputs(
            "korvan: needs a graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set); "
            "to run it headless: xvfb-run -a korvan (from the source tree: "
            "xvfb-run -a make run)\n",
            stderr);
        return 1;
    }
    g_qt_handler = qInstallMessageHandler(while_qt_starts);
    g_qt_starting = true;
    QApplication qapp(argc, argv);
    g_qt_starting = false;
    qInstallMessageHandler(g_qt_handler);
    // Started after all: what was held back is said as it would have been.
    for (const HeldMessage& m : std::as_const(g_qt_held))
        if (g_qt_handler)
            g_qt_handler(m.type, QMessageLogContext(nullptr, 0, nullptr, m.category.constData()),
                         m.text);
    g_qt_held.clear();
    // Qt has taken its own options out by now; what is left names a sequence file.
    QStringList files;
    QString error;
    if (!file_arguments(QApplication::arguments().mid(1), &files, &error)) {
        std::fprintf(stderr, "korvan: %s (korvan --help shows the usage)\n",
                     error.toLocal8Bit().constData());
        return 2;
    }
    korvan::App app;
    korvan::start_program(app, files);
    return korvan::run_program(app);
}
