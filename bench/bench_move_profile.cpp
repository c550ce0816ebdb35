// One repaint of the Move Profile at the largest move the fields take (start rate 1,
// maximum rate 32767, ramp factor 32767, 2,147,483,647 steps: 27,999 period levels),
// and one keystroke's worth of work (read the fields, work out the move, repaint).
// Prints its figures for korvan-bench; needs XDG_CONFIG_HOME set to a scratch folder
// and the offscreen platform.
#include "harness.h"

#include "gui/app.h"
#include "gui/move_profile_frm.h"
#include "gui/move_profile_plot.h"
#include "pc/pc_frm.h"

#include <QApplication>
#include <QLineEdit>

#include <cstdio>

using namespace bench;
using namespace korvan;

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    apply_program_font();
    App app;
    pc_frm* pc = app.form<pc_frm>();
    pc->show();
    auto field = [&](const char* name) { return pc->findChild<QLineEdit*>(QLatin1String(name)); };
    field("srate_txt")->setText(QStringLiteral("1"));
    field("msrate_txt")->setText(QStringLiteral("32767"));
    field("ramp_txt")->setText(QStringLiteral("32767"));
    field("steps_txt")->setText(QStringLiteral("2147483647"));
    pc->acc_time_lbl_Click();
    move_profile_frm* w = pc->findChild<move_profile_frm*>();
    auto* plot = w->findChild<MoveProfilePlot*>();
    if (!plot || !plot->move().profile || plot->move().profile->runs().size() != 2 * 13999 + 1)
        return 2;
    w->resize(1200, 800); // a large window: more pixels to fill than usual
    QApplication::processEvents();

    std::vector<double> repaint, keystroke;
    for (int i = 0; i < 51; ++i) {
        const auto t = Clock::now();
        plot->repaint();
        repaint.push_back(micros_since(t) / 1000.0);
    }
    for (int i = 0; i < 51; ++i) {
        // Alternate between two step counts so that each keystroke changes the move.
        field("steps_txt")
            ->setText(i % 2 ? QStringLiteral("2147483647") : QStringLiteral("-2147483648"));
        const auto t = Clock::now();
        w->refresh();
        plot->repaint();
        keystroke.push_back(micros_since(t) / 1000.0);
    }
    const Stats r = stats(repaint), k = stats(keystroke);
    std::printf("repaint %.3f %.3f\nkeystroke %.3f %.3f\n", r.median, r.p99, k.median, k.p99);
    app.destroy_all();
    return 0;
}
