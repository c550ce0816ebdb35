#pragma once

#include "link/link.h"

#include <QObject>
#include <QString>

namespace korvan {

// What the latest full transaction sent and received, whichever window made it, kept
// for the PC Control window's "TX Data" and "RX Data" whether or not it is open; its
// "Show Instruction Commands" switch says whether anything is kept.
class ExchangeEcho : public QObject, public Echo {
    Q_OBJECT
  public:
    bool echo_enabled() const override { return enabled_; }
    void set_echo_enabled(bool on) { enabled_ = on; }
    void set_tx_echo(const QString& text) override;
    void set_rx_echo(const QString& text) override;

    const QString& tx() const { return tx_; }
    const QString& rx() const { return rx_; }

    // As a PC Control window that opens afresh: nothing shown, the switch on.
    void reset();

  signals:
    // Emitted at once, also for the same text: the display repaints before any wait.
    void tx_changed(const QString& text);
    void rx_changed(const QString& text);

  private:
    bool enabled_ = true;
    QString tx_, rx_;
};

} // namespace korvan
