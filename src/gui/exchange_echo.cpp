/*
 * Stores each echoed text before emitting it, so tx() and rx() already hold the new text when a
 * listener runs; reset() returns to a newly opened window's state.
 */
#include "gui/exchange_echo.h"

namespace korvan {

void ExchangeEcho::set_tx_echo(const QString& text) {
    tx_ = text;
    emit tx_changed(tx_);
}

void ExchangeEcho::set_rx_echo(const QString& text) {
    rx_ = text;
    emit rx_changed(rx_);
}

void ExchangeEcho::reset() {
    enabled_ = true;
    set_tx_echo(QString());
    set_rx_echo(QString());
}

} // namespace korvan
