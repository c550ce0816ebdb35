#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

class QWidget;

namespace korvan::test {

// Points the program's configuration folder, and its state folder, at fresh
// temporary ones.
class TempConfig {
public:
    TempConfig();
    ~TempConfig();
    QString dir() const; // the program's own folder inside it (…/korvan)
    QString state_dir() const; // the program's own state folder (…/state/korvan)
    void write(const QString& name, const QByteArray& bytes) const;
    QByteArray read(const QString& name) const;
    // Binds a device path to a port number in the settings file.
    void bind(int port, const QString& device) const;

private:
    QTemporaryDir root_;
    QByteArray old_;
    bool had_old_ = false;
    QByteArray old_state_;
    bool had_old_state_ = false;
};

// Answers every message box that opens while it lives, recording its text.
class MessageCatcher {
public:
    MessageCatcher();
    QStringList texts;
    QStringList titles;

private:
    QTimer timer_;
};

// Runs `action` on the modal window named `name` as soon as it is shown (polling
// the event loop); gives up after a few seconds so a test never hangs.
void when_modal(const QString& name, std::function<void(QWidget*)> action);

// Pairs of one-line labels of `window` whose texts, as drawn, run into each other or
// come closer than `gap` pixels on the same row ("Label3|Label8"); empty when none do.
QStringList crowded_captions(const QWidget* window, int gap = 2);

// Lets events run until `done` or `ms` pass.
bool wait_until(const std::function<bool()>& done, int ms = 3000);

} // namespace korvan::test
