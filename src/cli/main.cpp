// korvan-cli: the Korvan board from a shell or a script, on the program's own core.
#include "cli/command_table.h"
#include "cli/commands.h"
#include "cli/connect.h"
#include "cli/options.h"
#include "cli/output.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

using namespace korvan::cli;

int main(int argc, char** argv) {
    // A standard stream started closed would be taken by the next file opened (a port, a
    // settings file) and read or written as that stream: each is held by /dev/null, and
    // connect, which cannot run without its input, is told.
    korvan::cli::note_closed_standard_streams();
    // Output into a pipe whose reader has gone (`korvan-cli jog cw 2>&1 | true`) must
    // fail that write only, never end the process between a start and its stop.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvan-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVAN_VERSION));

    // Hidden: the shell's completion asks with the words typed so far, the last one
    // being completed (korvan-cli.bash).
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == u"--complete") {
        const QStringList words = args.mid(args.value(1) == u"--" ? 2 : 1);
        for (const QString& c : completions(words))
            std::printf("%s\n", c.toLocal8Bit().constData());
        return kDone;
    }

    QString error, command;
    const auto options = parse_options(args, &error, &command);
    if (!options) {
        Output out(app.arguments().contains(QStringLiteral("--json")), false);
        out.fail(Kind::Usage, error + QStringLiteral(" (korvan-cli --help shows the commands)"));
        return out.finish(command, kUsage);
    }
    if (options->help) {
        std::fputs(help_text().toLocal8Bit().constData(), stdout);
        return kDone;
    }
    if (options->version) {
        std::printf("korvan-cli %s\n", KORVAN_VERSION);
        return kDone;
    }
    if (options->command == u"connect")
        return run_connect(*options);
    Output out(options->json, options->verbose);
    return out.finish(options->command, run_command(*options, out));
}
