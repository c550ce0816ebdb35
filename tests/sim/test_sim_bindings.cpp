// Simulated boards started and ended together: each binding is written, numbered apart
// from the others, and taken away only by the board that made it.
#include "core/com_ports.h"
#include "core/ini.h"
#include "core/settings_file.h"
#include "sim/port_binding.h"
#include "support/fixture.h"
#include "support/pty.h"

#include <QTest>

#include <latch>
#include <set>
#include <thread>

using namespace korvan;
using namespace korvan::test;

class TestSimBindings : public QObject {
    Q_OBJECT

    // Runs `work(i)` for each of `n` boards, all at once.
    static void together(int n, const std::function<void(int)>& work) {
        // The latch lets the threads go only after all n have arrived, so the work calls overlap
        // as closely as threads allow.
        std::latch go(n);
        std::vector<std::thread> threads;
        for (int i = 0; i < n; ++i)
            threads.emplace_back([&, i] {
                go.arrive_and_wait();
                work(i);
            });
        for (auto& t : threads)
            t.join();
    }

  private slots:
    void boards_started_and_ended_together_keep_their_bindings() {
        TempConfig config;
        constexpr int kBoards = 6;
        std::vector<std::unique_ptr<Pty>> ptys;
        for (int i = 0; i < kBoards; ++i)
            ptys.push_back(std::make_unique<Pty>());
        // Ten rounds of binding and releasing at once give races on the settings file repeated
        // chances to lose or duplicate an entry.
        for (int round = 0; round < 10; ++round) {
            std::vector<std::optional<sim::Binding>> bound(kBoards);
            together(kBoards,
                     [&](int i) { bound[i] = sim::bind_port(0, ptys[i]->path(), nullptr); });
            const auto bindings = port_bindings(read_ini_file(settings_path()));
            std::set<int> numbers;
            for (int i = 0; i < kBoards; ++i) {
                QVERIFY(bound[i].has_value());
                numbers.insert(bound[i]->port);
                const auto it = bindings.find(bound[i]->port);
                QVERIFY2(it != bindings.end() && it->second == ptys[i]->path(),
                         qPrintable(QStringLiteral("round %1: COM %2 of %3 is not in the file")
                                        .arg(round)
                                        .arg(bound[i]->port)
                                        .arg(ptys[i]->path())));
            }
            QCOMPARE(int(numbers.size()), kBoards);
            // The file holds exactly these six entries, so nothing survived from the previous
            // round.
            QCOMPARE(int(bindings.size()), kBoards);

            together(kBoards, [&](int i) { sim::release_binding(*bound[i], nullptr); });
            QCOMPARE(int(port_bindings(read_ini_file(settings_path())).size()), 0);
        }
    }

    // A number someone else bound meanwhile is not the board's to take away.
    void a_binding_changed_meanwhile_stays() {
        TempConfig config;
        Pty board, other;
        const auto b = sim::bind_port(4, board.path(), nullptr);
        QVERIFY(b);
        // Rebinds 4 to another path after the board bound it. Releasing still reports success, but
        // must leave that entry in place.
        config.bind(4, other.path());
        QVERIFY(sim::release_binding(*b, nullptr));
        QCOMPARE(port_bindings(read_ini_file(settings_path())).at(4), other.path());
    }
};

QTEST_GUILESS_MAIN(TestSimBindings)
#include "test_sim_bindings.moc"
