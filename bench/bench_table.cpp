// The Teach window's table at its limit: one Store with 32,766 lines, the list rebuilt
// for 32,767 lines, and what the full table costs in memory. Prints its figures for
// korvan-bench; needs XDG_CONFIG_HOME set to a scratch folder and the offscreen platform.
#include "harness.h"

#include "gui/app.h"
#include "teach/teach_frm.h"

#include <QApplication>
#include <QFile>
#include <QListView>

#include <cstdio>

using namespace bench;
using namespace korvan;

namespace {

long status_kb(const char* key) {
    QFile f(QStringLiteral("/proc/self/status"));
    f.open(QIODevice::ReadOnly);
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').first().toLong();
    return 0;
}

void fill(SequenceTable& table, int lines) {
    const SequenceLine line{"IE", "-123456", "200", "600", "5", "2", "20"};
    while (table.count() < lines)
        table.store(line);
}

} // namespace

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    apply_program_font();
    App app;
    teach_frm* w = app.form<teach_frm>();
    w->show();
    QApplication::processEvents();

    // Memory first, in a process that has not yet held a big table.
    const long before = status_kb("VmHWM:");
    fill(app.sequence, kMaxSequenceLines);
    w->fill_sequence_list();
    w->repaint();
    QApplication::processEvents();
    const double grown_mb = double(status_kb("VmHWM:") - before) / 1024.0;

    std::vector<double> rebuild, store;
    for (int i = 0; i < 21; ++i) {
        const auto t = Clock::now();
        w->fill_sequence_list();
        w->findChild<QListView*>(QStringLiteral("seq_lst"))->repaint();
        rebuild.push_back(micros_since(t) / 1000.0);
    }
    for (int i = 0; i < 21; ++i) {
        w->Command5_Click(); // Clear Arrays, then back to one short of the limit
        fill(app.sequence, kMaxSequenceLines - 1);
        w->fill_sequence_list();
        QApplication::processEvents();
        const auto t = Clock::now();
        w->Command3_Click(); // Store Instruction Line
        w->findChild<QListView*>(QStringLiteral("seq_lst"))->repaint();
        store.push_back(micros_since(t) / 1000.0);
        if (app.sequence.count() != kMaxSequenceLines)
            return 2;
    }
    const Stats s = stats(store), r = stats(rebuild);
    std::printf("store %.3f %.3f\nrebuild %.3f %.3f\nmemory %.2f\n", s.median, s.p99, r.median,
                r.p99, grown_mb);
    app.destroy_all();
    return 0;
}
