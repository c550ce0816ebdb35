#pragma once

// The simulated board on a pseudo-terminal: the program opens slave_path() as its
// serial port, and a thread of this class answers on the master side with a
// BoardModel. The same class serves `korvan-sim` and tests in the same process:
//
//     korvan::sim::PtyBoard board;        // the pseudo-terminal exists from here on
//     board.start();                       // serving thread runs until stop()
//     bind(1, board.slave_path());         // e.g. TempConfig::bind in a test
//     board.with_model([](korvan::sim::BoardModel& m) { m.set_input(2, true); });
//     korvan::sim::Faults late;
//     late.delay_ms = 300;
//     board.set_faults(late);              // every reply 300 ms late
//     board.stop();                        // also done by the destructor
//
// The program opens and closes the port for every exchange; the board keeps
// serving across any number of opens. Whatever it still had to send when the
// port closes is lost, as with a real board talking to a closed port. After the
// hang-up fault the board comes back on a fresh pseudo-terminal (a new
// slave_path(), announced through on_new_line()).

#include "sim/board_model.h"

#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace korvan::sim {

class PtyBoard {
  public:
    using LogFn = std::function<void(const QString& line)>;
    using PathFn = std::function<void(const QString& path)>;

    // Opens the pseudo-terminal (throws std::runtime_error when none can be had).
    explicit PtyBoard(BoardModel::Clock clock = {});
    ~PtyBoard();
    PtyBoard(const PtyBoard&) = delete;
    PtyBoard& operator=(const PtyBoard&) = delete;

    QString slave_path() const;

    void start();
    void stop();

    // Runs `f` on the board while the serving thread keeps its hands off it.
    void with_model(const std::function<void(BoardModel&)>& f);
    void set_faults(const Faults& faults);

    // Set before start(); both are called on the serving thread.
    // Every command as "<- {CU}", every reply as "-> [..]", and notes as "-- ...".
    void on_log(LogFn log) { log_ = std::move(log); }
    void on_new_line(PathFn fn) { new_line_ = std::move(fn); }

  private:
    struct Chunk {
        QByteArray bytes;
        qint64 due_ms = 0;
        enum class Then { Nothing, Flood, HangUp } then = Then::Nothing;
    };

    void open_pty();
    void serve();
    void take_input();
    void schedule(const Exchange& ex, const Faults& faults);
    void send_due();
    void flood();
    void hang_up();
    void drop_output();
    void log(const QString& line);

    BoardModel model_;
    mutable std::mutex mutex_; // the model and the slave path
    int master_ = -1;
    QString slave_path_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::deque<Chunk> out_;
    bool flooding_ = false;
    LogFn log_;
    PathFn new_line_;
};

} // namespace korvan::sim
