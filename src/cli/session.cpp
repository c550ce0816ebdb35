/*
 * Provides the command-line Session. The port is chosen lazily: the first exchange calls
 * ensure_open, which runs open to pick the device (--device, -p or the stored port), check the
 * settings file and line, and apply them. A failed open is reported once and thrown as
 * SetupFailed. Each exchange method traces what goes out and comes back and turns the link's
 * StopWent into Interrupted. Every exchange except stop_alone also refuses new work once a jog's
 * stop has cut it. Cutting short combines the caller's cut_by function with StopPath's state, and
 * while a Stopping lives only a second signal gives up a wait.
 */
#include "cli/session.h"

#include "core/jog.h"
#include "core/stop_path.h"

#include "core/com_ports.h"
#include "core/settings_file.h"
#include "core/stop_signals.h"
#include "core/stored_port.h"

#include <QFileInfo>

namespace korvan::cli {

// Stored settings that cannot be used are a File error naming where they are saved; given ones are
// a Usage error showing the expected form; None gives kDone.
int line_refused(const PortLine& line, const QString& given, Output& out) {
    switch (line.trouble) {
    case PortLine::Trouble::None:
        break;
    case PortLine::Trouble::StoredUnusable:
        return out.fail(Kind::File, QStringLiteral("the stored line settings \"%1\" cannot be "
                                                   "used%2")
                                        .arg(line.stored, saved_in(settings_path())));
    case PortLine::Trouble::GivenUnusable:
        return out.fail(Kind::Usage, QStringLiteral("--settings \"%1\" cannot be used: give "
                                                    "baud,parity,data,stop, for example "
                                                    "19200,n,8,1")
                                         .arg(given));
    }
    return kDone;
}

namespace {

// One NoEcho is shared by every transaction, query and lone stop.
NoEcho quiet;

// The number [Ports] binds to this device, or 0.
int number_of(const QString& device) {
    // canonicalFilePath resolves links and is empty for a path that does not exist, so a by-id
    // link given as --device matches a [Ports] entry naming the node it points to; a missing
    // device matches only by exact path.
    const QString node = QFileInfo(device).canonicalFilePath();
    for (const auto& [number, path] : port_bindings(read_ini_file(settings_path()))) {
        if (path == device || (!node.isEmpty() && QFileInfo(path).canonicalFilePath() == node))
            return number;
    }
    return 0;
}

} // namespace

Session::Session(const Options& options, Output& out) : options_(options), out_(&out) {}

Session::~Session() = default;

int Session::open() {
    const QString device = options_.device;
    // Without --device, numbers resolve through bound_device; with one, every number maps to that
    // device.
    if (device.isEmpty())
        board_ = std::make_unique<BoardSession>(bound_device);
    else
        board_ = std::make_unique<BoardSession>(
            [device](int) { return std::optional<QString>(device); });
    SerialPort* com = &board_->com;
    // A command stalled on a line that takes nothing must not outlast the user's Ctrl-C
    // by much: the tool's commands are short, so this is ample time for any of them.
    com->setWriteTimeout(1500);
    // The reply time-out defaults to 1 second; renew_timeout restores the same value.
    board_->link.rx_timeout = options_.timeout.value_or(1);

    if (!device.isEmpty()) {
        // A --device gets the number [Ports] binds to it, if any; when none is bound, numbered
        // stays false and port_failed reports errors without a number.
        const int number = number_of(device);
        board_->numbered = number > 0;
        board_->named_device = device;
        if (number > 0)
            com->setCommPort(number);
    } else if (options_.port) {
        com->setCommPort(*options_.port);
    }
    // The port number and the line settings come from the settings file: one that is
    // there but cannot be read must not pass for one without them.
    if (device.isEmpty() || options_.settings.isEmpty()) {
        const QString ini = settings_path();
        const FileRead read = read_config_file(ini);
        if (read.refused() || read.status == FileRead::Unreadable)
            return out_->fail(Kind::File, read.message(ini));
    }
    // Without -p or --device the stored port; the line as every face uses it.
    const PortLine line = port_line(options_.settings);
    if (const int exit = line_refused(line, options_.settings, *out_); exit != kDone)
        return exit;
    try {
        // A stored port is needed only without -p and --device. With no settings path the message
        // names kNoConfigFolder instead of where the file is saved.
        if (!options_.port && device.isEmpty() && !apply_stored_port(*com))
            return out_->fail(Kind::Port,
                              QStringLiteral("No port is stored%1. Give one with -p N or "
                                             "--device PATH, or choose one in Setup > Comms "
                                             "Port.")
                                  .arg(settings_path().isEmpty()
                                           ? QStringLiteral(" (%1)").arg(kNoConfigFolder)
                                           : saved_in(settings_path())));
        apply_port_line(*com, line);
    } catch (const PortError& e) {
        return out_->fail(
            Kind::File,
            QStringLiteral("%1 (stored%2)").arg(e.user_message(), saved_in(settings_path())));
    }
    // The trace names the COM number and its device (or "not bound") when numbered, otherwise the
    // --device path as given.
    out_->trace(QStringLiteral("korvan-cli: %1 at %2")
                    .arg(board_->numbered
                             ? QStringLiteral("COM %1 (%2)")
                                   .arg(com->CommPort())
                                   .arg(com->devicePath().isEmpty() ? QStringLiteral("not bound")
                                                                    : com->devicePath())
                             : device,
                         com->Settings()));
    return kDone;
}

void Session::ensure_open() {
    if (ready_)
        return;
    // On failure board_ is dropped and ready_ stays false, so a later exchange calls open again.
    if (const int r = open(); r != kDone) {
        board_.reset();
        throw SetupFailed{r};
    }
    ready_ = true;
    // A hold_port() made before the first exchange takes effect here.
    board_->hold(BoardSession::kCommand, hold_);
    // During a jog's stop only a second signal gives up the wait; otherwise any cut reason does.
    board_->link.give_up = [this] {
        if (stopping_)
            return StopSignals::count() >= 2;
        return !cut_reason().isEmpty();
    };
}

QString Session::cut_reason() const {
    // The caller's reason comes first; StopPath is asked only when that is empty, and an empty
    // cause text becomes "jog stopped".
    if (QString why = cut_reason_ ? cut_reason_() : QString(); !why.isEmpty())
        return why;
    if (const StopPath& path = StopPath::instance(); path.cuts_work()) {
        const QString why = StopPath::cause_text(path.cause(), path.signo());
        return why.isEmpty() ? QStringLiteral("jog stopped") : why;
    }
    return {};
}

void Session::stop_on_signal() {
    cut_by([] {
        // The reason is the name of the first stop signal received, and empty while none has come.
        const int signo = StopSignals::first();
        return signo ? StopSignals::name(signo) : QString();
    });
}

void Session::refuse_after_stop() const {
    // Nothing of the work under way follows the stop onto the line.
    if (const StopPath& path = StopPath::instance(); !stopping_ && path.cuts_work())
        throw Interrupted{StopSignals::first(), QString(), cut_reason()};
}

// Always throws; the exchanges call it when the link reports StopWent.
void Session::stop_went() const {
    const QString why = cut_reason();
    throw Interrupted{StopSignals::first(), QString(),
                      why.isEmpty() ? QStringLiteral("jog stopped") : why};
}

// Under Stopping a cut never throws; otherwise the command text goes into Interrupted.
void Session::check_interrupted(const QString& text) const {
    if (stopping_)
        return;
    if (const QString why = cut_reason(); !why.isEmpty())
        throw Interrupted{StopSignals::first(), text, why};
}

void Session::open_now() {
    // Opening once makes a port that cannot be opened fail now rather than at the first command.
    ensure_open();
    board_->com.setPortOpen(true);
    board_->com.setPortOpen(false); // the held lock keeps the device open
}

void Session::release() {
    if (board_)
        board_->hold(BoardSession::kCommand, false);
}

void Session::release_port() {
    // Unlike release, this also clears hold_, which ensure_open gives to the board when it first
    // opens.
    hold_ = false;
    release();
}

int Session::port_number() {
    return board().port_number();
}

QString Session::device() {
    return board().device();
}

void Session::plain(const QString& text) {
    ensure_open();
    refuse_after_stop();
    out_->trace(QStringLiteral("-> ") + shown(Link::as_sent(text)));
    try {
        board_->link.plain_send(text);
    } catch (const Link::StopWent&) {
        stop_went();
    }
    out_->sent(text);
}

void Session::transaction(const QString& text) {
    ensure_open();
    refuse_after_stop();
    out_->trace(QStringLiteral("-> ") + shown(Link::as_sent(text)));
    try {
        board_->link.transaction(text, quiet);
    } catch (const Link::StopWent&) {
        stop_went();
    }
    out_->sent(text);
    // Only commands that await a reply have one to trace and a cut to check.
    if (Link::awaits_reply(text)) {
        out_->trace(QStringLiteral("<- ") + shown(board_->link.rx_data));
        check_interrupted(text);
    }
}

// No refuse_after_stop and no StopWent catch: the stop must reach the line even after work was
// cut.
void Session::stop_alone() {
    ensure_open();
    const QString text = jog_stop_command();
    out_->trace(QStringLiteral("-> ") + shown(Link::as_sent(text)));
    send_lone_stop(board_->link, quiet);
    out_->sent(text);
    out_->trace(QStringLiteral("<- ") + shown(board_->link.rx_data));
}

void Session::query(const QString& text) {
    ensure_open();
    refuse_after_stop();
    out_->trace(QStringLiteral("-> ") + shown(Link::as_sent(text)));
    try {
        board_->link.query(text, quiet, false);
    } catch (const Link::StopWent&) {
        stop_went();
    }
    out_->sent(text);
    out_->trace(QStringLiteral("<- ") + shown(board_->link.rx_data));
    check_interrupted(text);
}

int Session::port_failed(const PortError& e) {
    // Before a board exists, or for a numbered port, the error is told as it is; for an unnumbered
    // --device it is told with port 0.
    const PortError named = !board_ || board_->numbered ? e : e.with_port(0);
    return out_->fail(Kind::Port, named.user_message());
}

} // namespace korvan::cli
