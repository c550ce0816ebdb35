/*
 * A window that plots the move that another window's rate, ramp, step and instruction fields
 * describe, and redraws it whenever any of them changes. Each refresh builds a FieldsMove from the
 * fields' text, gives it to the plot, and then reads the plot's phases back to fill the
 * description line and the four figures. Those figures are also given to a screen reader as the
 * plot's description. Save Image renders the plot into memory as SVG or a raster picture and then
 * writes the file atomically. show_move_profile keeps one such window per owner, and
 * make_time_display_open_profile makes a label open it when clicked.
 */
#include "gui/move_profile_frm.h"

#include "core/ini.h"
#include "core/move_profile.h"
#include "core/ramp_time.h"
#include "gui/access.h"
#include "gui/controls.h"
#include "gui/move_profile_plot.h"
#include "gui/report.h"
#include "gui/svg_module.h"
#include "link/commands.h"

#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace korvan {

namespace {

// Shown as the tooltip of the plot and of each of the four figure labels.
const QString kTip = QStringLiteral(
    "Ramp is the time spent at the periods above the maximum rate's, on the way up and "
    "again on the way down. The Time label counts the first Ramp Factor steps at the "
    "maximum rate as the ramp's last period; here they are cruise, so Ramp reads one "
    "period level shorter than the Time label. The move time is the same either way.\n"
    "The board runs each rate as a whole period of 1/14000 s, so the peak rate may lie a "
    "little off the Max Rate typed (600 steps/s runs as 23 units: 608.7 steps/s).");

// A field the owner does not have reads as empty text, so a MoveFields with missing fields still
// refreshes.
QString text_of(const QLineEdit* e) {
    return e ? e->text() : QString();
}

} // namespace

// The window is one column: a wrapping description, the plot taking all spare height, a row of
// four bold figures, and a right-aligned save button. It finishes with a refresh, so it opens
// showing the fields' current values.
move_profile_frm::move_profile_frm(QWidget* owner, const MoveFields& fields)
    : Form(QStringLiteral("move_profile_frm"), owner), fields_(fields) {
    setWindowTitle(QStringLiteral("Move Profile"));
    setFont(layout_font(9));

    auto* column = new QVBoxLayout(this);
    move_lbl_ = new QLabel(this);
    move_lbl_->setObjectName(QStringLiteral("move_lbl"));
    move_lbl_->setTextFormat(Qt::PlainText);
    move_lbl_->setWordWrap(true);
    column->addWidget(move_lbl_);

    plot_ = new MoveProfilePlot(this);
    plot_->setToolTip(kTip);
    column->addWidget(plot_, 1);

    auto* figures = new QGridLayout;
    // Each figure label is bold in the window's 9-point layout font and sits in its own column of
    // row 0.
    auto figure = [&](const char* name, int col) {
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        l->setTextFormat(Qt::PlainText);
        l->setToolTip(kTip);
        QFont bold = font();
        bold.setBold(true);
        l->setFont(bold);
        figures->addWidget(l, 0, col);
        return l;
    };
    ramp_lbl_ = figure("ramp_lbl", 0);
    cruise_lbl_ = figure("cruise_lbl", 1);
    move_time_lbl_ = figure("move_time_lbl", 2);
    peak_lbl_ = figure("peak_lbl", 3);
    column->addLayout(figures);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* save = new QPushButton(QStringLiteral("Save Image\u2026"), this);
    save->setObjectName(QStringLiteral("save_cmd"));
    save->setToolTip(QStringLiteral("Write the plot as a PNG or SVG picture"));
    connect(save, &QPushButton::clicked, this, &move_profile_frm::save_cmd_Click);
    buttons->addWidget(save);
    column->addLayout(buttons);

    // Every change to the fields, typed or set by the program, not only the Time
    // label's events.
    for (QLineEdit* e : {fields_.start_rate.data(), fields_.max_rate.data(),
                         fields_.ramp_factor.data(), fields_.steps.data()})
        if (e)
            connect(e, &QLineEdit::textChanged, this, &move_profile_frm::refresh);
    // The instruction decides whether a step count is sent at all, and so whether the move is a
    // full move or only a ramp up and back down.
    if (fields_.instruction)
        connect(fields_.instruction, &QComboBox::currentTextChanged, this,
                &move_profile_frm::refresh);

    close_on_escape(this);
    resize(620, 440);
    refresh();
}

// set_move must come before plot_->phases() is read, because the phases describe the move last
// given to the plot.
void move_profile_frm::refresh() {
    const QString instruction =
        fields_.instruction ? fields_.instruction->currentText() : QString();
    const FieldsMove move = move_of_fields(text_of(fields_.start_rate), text_of(fields_.max_rate),
                                           text_of(fields_.ramp_factor), text_of(fields_.steps),
                                           instruction_sends_steps(instruction));
    plot_->set_move(move);

    const QLocale locale;
    // With no profile, every figure shows the undefined-time text and the plot's description
    // repeats the problem. The method returns before any phases are read.
    if (!move.profile) {
        move_lbl_->setText(QStringLiteral("Cannot draw this move: %1").arg(move.problem));
        ramp_lbl_->setText(QStringLiteral("Ramp ") + kUndefinedRampTime);
        cruise_lbl_->setText(QStringLiteral("Cruise ") + kUndefinedRampTime);
        move_time_lbl_->setText(QStringLiteral("Move time ") + kUndefinedRampTime);
        peak_lbl_->setText(QStringLiteral("Peak rate ") + kUndefinedRampTime);
        plot_->setAccessibleDescription(move_lbl_->text());
        return;
    }
    const MovePhases& p = plot_->phases();
    // A ramp-only move is named by its instruction's code; a blank code reads as "This
    // instruction".
    if (move.ramp_only) {
        const QString code = instruction_code(instruction).trimmed();
        move_lbl_->setText(
            QStringLiteral("%1 sends no step count: the ramp to the maximum rate and back.")
                .arg(code.isEmpty() ? QStringLiteral("This instruction") : code));
    } else {
        // The step count is grouped for the user's locale, with the singular for one step. For
        // example, 1 gives "A move of 1 step." and 1200 gives "A move of 1,200 steps." in English.
        QString text = QStringLiteral("A move of %1 %2.")
                           .arg(locale.toString(p.steps()),
                                p.steps() == 1 ? QStringLiteral("step") : QStringLiteral("steps"));
        if (!p.cruises())
            text += QStringLiteral(" Too short to reach the maximum rate: it turns at the middle.");
        move_lbl_->setText(text);
    }
    const QString up = seconds_text(p.up_ticks, locale);
    const QString down = seconds_text(p.down_ticks, locale);
    // When the ramps up and down take the same time, one figure is shown; otherwise both are
    // shown, up first.
    ramp_lbl_->setText(up == down ? QStringLiteral("Ramp %1").arg(up)
                                  : QStringLiteral("Ramp %1 up, %2 down").arg(up, down));
    cruise_lbl_->setText(QStringLiteral("Cruise %1").arg(seconds_text(p.cruise_ticks, locale)));
    move_time_lbl_->setText(
        QStringLiteral("Move time %1").arg(seconds_text(p.total_ticks(), locale)));
    // The peak rate is shown to one decimal place, as in the tip's 608.7.
    peak_lbl_->setText(
        QStringLiteral("Peak rate %1 steps/s").arg(locale.toString(p.peak_rate(), 'f', 1)));
    // A screen reader cannot see the curve: it reads what the figures say of it.
    plot_->setAccessibleDescription(QStringLiteral("%1 %2, %3, %4, %5.")
                                        .arg(move_lbl_->text(), ramp_lbl_->text(),
                                             cruise_lbl_->text(), move_time_lbl_->text(),
                                             peak_lbl_->text()));
}

// The whole picture is made in memory before anything is written, so a failed render never leaves
// a partial file at path.
bool move_profile_frm::save_image(const QString& path, QString* error) const {
    // A plot that has never been laid out has an empty size; its size hint is used instead.
    const QSize size = plot_->size().isEmpty() ? plot_->sizeHint() : plot_->size();
    const QRectF area(QPointF(0, 0), QSizeF(size));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The name says the kind of picture; a name without a suffix gets PNG.
    const QByteArray suffix = QFileInfo(path).suffix().toLower().toLatin1();
    if (suffix == "svg") {
        QString why;
        const SvgFunctions* svg = svg_functions(&why);
        // The writer takes a plain function pointer and a void* context, so the lambda captures
        // nothing and reaches the plot and area through this struct. The struct lives on the stack
        // until write returns.
        struct Plot {
            const MoveProfilePlot* plot;
            QRectF area;
        } drawn{plot_, area};
        const auto paint = [](QPainter* painter, void* context) {
            const auto* d = static_cast<const Plot*>(context);
            d->plot->render(*painter, d->area);
        };
        // A writer that could not be loaded and a write that failed both end here; why holds the
        // load failure's reason when there is one.
        if (!svg || !svg->write(&buffer, size, QStringLiteral("Move Profile"), move_lbl_->text(),
                                paint, &drawn)) {
            if (error)
                *error = QStringLiteral("Could not write %1: this program's SVG support could "
                                        "not be loaded (%2). Save the picture as .png instead, "
                                        "or install the program again.")
                             .arg(QDir::toNativeSeparators(path),
                                  why.isEmpty() ? QStringLiteral("the SVG writer failed") : why);
            return false;
        }
    } else {
        // The suffix is lower-cased, so "plot.JPG" asks for jpg, and "plot" with no suffix gets
        // png. Any other suffix must be one of the formats the image writer supports, or the save
        // is refused.
        const QByteArray format = suffix.isEmpty() ? QByteArrayLiteral("png") : suffix;
        if (!QImageWriter::supportedImageFormats().contains(format)) {
            if (error)
                *error = QStringLiteral("Could not write %1: a name ending in \".%2\" asks for a "
                                        "kind of picture this program cannot write. End the "
                                        "name in .png, .jpg or .svg.")
                             .arg(QDir::toNativeSeparators(path), QString::fromLatin1(suffix));
            return false;
        }
        // Twice the pixels, so that the picture stays sharp when printed or zoomed; on
        // white, for the formats that have no transparency.
        QImage image(size * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        // The image starts with undefined contents, so it is filled first; formats without
        // transparency would otherwise show whatever was left.
        image.fill(Qt::white);
        {
            // The painter is closed before saving so that everything it drew is in the image.
            QPainter painter(&image);
            plot_->render(painter, area);
        }
        if (!image.save(&buffer, format.constData())) {
            if (error)
                *error = QStringLiteral("The picture could not be made.");
            return false;
        }
    }
    // The folder comes from the file dialog: one that is gone is not made again.
    const QString folder = QFileInfo(path).absolutePath();
    QString why;
    // A missing folder is reported rather than written into, since writing into it would create
    // it.
    if (!QFileInfo(folder).isDir())
        why = QStringLiteral("the folder %1 does not exist").arg(QDir::toNativeSeparators(folder));
    else if (write_file_atomically(path, bytes, &why, kNoReplaceLimit))
        return true;
    // Both a missing folder and a failed write are reported as "Could not write" with their
    // reason.
    if (error)
        *error = QStringLiteral("Could not write %1: %2").arg(QDir::toNativeSeparators(path), why);
    return false;
}

// Offers PNG, JPEG and SVG, starting at move-profile.png in the home folder. A failed save shows a
// warning and leaves this window open.
void move_profile_frm::save_cmd_Click() {
    const QString png = QStringLiteral("PNG image (*.png)");
    const QString jpeg = QStringLiteral("JPEG image (*.jpg *.jpeg)");
    const QString svg = QStringLiteral("SVG image (*.svg)");
    QFileDialog dialog(this, QStringLiteral("Save Image"),
                       QDir::home().filePath(QStringLiteral("move-profile.png")));
    dialog.setObjectName(QStringLiteral("save_image_dlg"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({png, jpeg, svg});
    dialog.setDefaultSuffix(QStringLiteral("png"));
    // Switching filters changes the default suffix, so a name typed without one gets the chosen
    // kind.
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& filter) {
        dialog.setDefaultSuffix(filter == svg    ? QStringLiteral("svg")
                                : filter == jpeg ? QStringLiteral("jpg")
                                                 : QStringLiteral("png"));
    });
    // Cancelling, or accepting with no file, does nothing.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    QString error;
    if (!save_image(dialog.selectedFiles().constFirst(), &error))
        show_warning(this, error);
}

// One window per owner. A direct child that is unloading is skipped, so a new window is made in
// its place. An existing window keeps following the fields it was made with; fields passed later
// are used only when a new window is made.
move_profile_frm* show_move_profile(QWidget* owner, const MoveFields& fields) {
    move_profile_frm* window = nullptr;
    for (auto* w : owner->findChildren<move_profile_frm*>(QString(), Qt::FindDirectChildrenOnly))
        if (!w->is_unloading())
            window = w;
    if (!window) {
        window = new move_profile_frm(owner, fields);
        // Beside the fields it follows, never over them.
        place_beside_window(window, owner);
    }
    // Shown, raised and activated every time, so a second request brings an open window to the
    // front.
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

namespace {

// A click is a left button released over the display, wherever it was pressed.
class ClickFilter : public QObject {
  public:
    // Parented to the display, so it is destroyed along with it.
    ClickFilter(QLabel* display, std::function<void()> on_click)
        : QObject(display), display_(display), on_click_(std::move(on_click)) {}

  protected:
    // The event is never consumed, so the label still gets every event. A press outside followed
    // by a release over the label counts as a click; a release outside it does not.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == display_ && event->type() == QEvent::MouseButtonRelease) {
            const auto* me = static_cast<QMouseEvent*>(event);
            if (me->button() == Qt::LeftButton &&
                display_->rect().contains(me->position().toPoint()))
                on_click_();
        }
        return false;
    }

  private:
    QLabel* display_;
    std::function<void()> on_click_;
};

} // namespace

// The pointing cursor, tooltip and accessible description tell the user that the label can be
// clicked. The event filter is owned by the label.
void make_time_display_open_profile(QLabel* display, std::function<void()> on_click) {
    display->setCursor(Qt::PointingHandCursor);
    display->setAccessibleDescription(kTimeDisplayDescription);
    display->setToolTip(kTimeDisplayDescription);
    display->installEventFilter(new ClickFilter(display, std::move(on_click)));
}

} // namespace korvan
