#pragma once

// The simulated board's place in the program's settings file: a binding in
// [Ports] makes the program list the pseudo-terminal as "COM n".

#include <QString>
#include <optional>

namespace korvan::sim {

struct Binding {
    int port = 0;
    QString device;
    QString previous; // what the number was bound to before; empty when nothing
};

// Binds `device` as port `port`, or as the lowest free number when `port` is 0 (chosen
// in the same edit of the file, so that boards started together get numbers of their
// own). A number bound to another device is taken over
// for the board's lifetime and handed back by release_binding() (unless it was a
// pseudo-terminal that no longer exists).
std::optional<Binding> bind_port(int port, const QString& device, QString* error);

// Points the binding at another device (the board came back on a new pseudo-terminal).
bool rebind(Binding& binding, const QString& device, QString* error);

// Gives the number back: the previous binding returns, or the key goes. A binding
// that someone changed meanwhile is left as it is.
bool release_binding(const Binding& binding, QString* error);

// Stores `port` as the program's port ([Com Port] port) when none is stored yet;
// true when it stored it.
bool store_port_if_unset(int port, QString* error);

} // namespace korvan::sim
