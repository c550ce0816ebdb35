#pragma once

#include "link/link.h"
#include "link/port_error.h"
#include "link/serial_port.h"

#include <QString>

namespace korvan {

// One port and the link over it, as every face talks to the board: the program's
// windows, a korvan-cli command and a korvan-cli connection each have one. It also
// says who keeps the port's lock between exchanges: while anyone does, no other
// program gets on the line (between a jog's start and its stop, between an upload's
// lines, for a whole connection).
class BoardSession {
  public:
    explicit BoardSession(PortResolver resolver) : com(std::move(resolver)), link(com) {}
    BoardSession(const BoardSession&) = delete;
    BoardSession& operator=(const BoardSession&) = delete;
    // The lock goes with the port: a session that ends lets it go.
    ~BoardSession() { com.setHoldLock(false); }

    SerialPort com;
    Link link;

    enum Holder : unsigned {
        kJog = 1,
        kUpload = 2,
        kCommand = 4, // a korvan-cli command or connection, for its whole length
    };
    // The lock is kept while any holder wants it; taken at the next exchange.
    void hold(Holder who, bool on) {
        holders_ = on ? holders_ | who : holders_ & ~unsigned(who);
        com.setHoldLock(holders_ != 0);
    }
    bool holds(Holder who) const { return (holders_ & who) != 0; }

    // A device given by its path that no number is bound to is told by that path, as
    // the user gave it; otherwise the port is told by number.
    bool numbered = true;
    QString named_device;
    int port_number() const { return numbered ? com.CommPort() : 0; }
    QString device() const { return numbered ? com.devicePath() : named_device; }

    // Whether the device of the held port went away since the latest exchange: a
    // pulled adapter sends no signal of its own, its descriptor says so when asked.
    bool device_gone() const { return com.deviceGone(); }
    // That failure, told of the device the latest exchange used.
    PortError disconnected() const {
        return PortError(PortFailure::Disconnected, com.CommPort(), com.openedDevice());
    }

  private:
    unsigned holders_ = 0;
};

} // namespace korvan
