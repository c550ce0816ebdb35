#include "teach/teach_frm.h"

#include "core/ramp_time.h"
#include "core/sequence_model.h"
#include "core/sequence_table.h"
#include "core/settings_file.h"
#include "core/status_reply.h"
#include "core/stop_signals.h"
#include "core/upload.h"
#include "gui/access.h"
#include "gui/app.h"
#include "gui/controls.h"
#include "gui/motor_types.h"
#include "gui/move_profile_frm.h"
#include "gui/report.h"
#include "link/commands.h"
#include "teach/sequence_actions.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QShortcut>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <cstdio>

namespace korvan {

namespace {

const QString kTip = QStringLiteral(
    "TIP: Korvan WILL NOT stay in this mode when powered down, and will power-up in PC Mode.");

// A window's message is a sentence: the core's texts begin small and end bare.
QString sentence(QString text) {
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text + u'.';
}

// The upload's acknowledgement of one line: the command as sent, one OK button.
void show_sent_line(QWidget* parent, const QString& command) {
    MessageBox box(QMessageBox::NoIcon, kMessageTitle, command, QMessageBox::Ok, parent);
    box.exec();
}

} // namespace

void JogButton::let_go() {
    if (!held_)
        return;
    held_ = false;
    setDown(false);
    emit mouse_up();
}

bool JogButton::event(QEvent* event) {
    const bool result = QPushButton::event(event);
    // The toolkit drops the pressed state on Escape, on losing the focus and when the
    // button is disabled, and a hidden button gets no release: the hold ends there.
    if (held_ && (!isDown() || !isEnabled() || event->type() == QEvent::Hide))
        let_go();
    return result;
}

void JogButton::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (held_)
        return; // a second mouse button on the same press
    held_ = true;
    setDown(true);
    emit mouse_down();
}

void JogButton::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    let_go(); // nothing when the hold already ended
}

// The button stays drawn down while it is held, wherever the pointer goes.
void JogButton::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
}

void JogButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space)
        return event->ignore();
    QPushButton::keyPressEvent(event);
}

void JogButton::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space)
        return event->ignore();
    QPushButton::keyReleaseEvent(event);
}

teach_frm::teach_frm()
    : Form(QStringLiteral("teach_frm")), jog_(app().board, QStringLiteral("korvan"),
                                              [](const QString& command) { app().send(command); }),
      upload_(new Upload(
          app().board, [](const QString& command) { app().send(command); }, this)) {
    // Every reply of the full transaction reaches the hidden label of the Teach window
    // while it is loaded. One that is not loaded is not shown and could do nothing with
    // it, so the hand-off does not load it: a hidden load would run the load steps
    // too early and keep motor defaults that the user may change before opening it.
    app().link.reply_handoff = [](const QString& text) {
        if (App* a = App::current())
            if (teach_frm* t = a->loaded<teach_frm>())
                t->set_Label5(text);
    };

    // Controls are created in reading order, which is also their focus order.
    setup_mode_window(this, QStringLiteral("Korvan™ - Teach Sequence"), 420, 483);
    setFont(layout_font(8.25));

    make_title(this, "Label14", QStringLiteral("Teach Mode"), {128, 8, 153, 33}, 18,
               QColor(0, 0, 128));

    auto caption = [this](const char* name, const char* text, QRect at) {
        QLabel* l = make_label(this, name, QString::fromLatin1(text), at);
        l->setFont(layout_font(8.25, true));
        return l;
    };
    caption("Label10", "Motor Type", {16, 40, 73, 17});
    Label11_ = make_label(this, "Label11", QStringLiteral("Label11"), {88, 40, 297, 17});
    caption("Label13", "Instruction", {16, 64, 215, 16});
    caption("Label1", "Steps (+ or -)", {320, 64, 79, 16});

    Combo1_ = make_combo(this, "Combo1", {16, 80, 291, 21});
    Combo1_->setToolTip(QStringLiteral("Select Instruction from drop down box"));
    steps_txt_ = make_text(this, "steps_txt", QStringLiteral("2000"), {320, 80, 65, 21});

    // The captions over the speed fields sit closer than their bold text is wide.
    const QFont narrow = narrow_caption_font();
    for (QLabel* l : {caption("Label6", "Start Rate", {16, 114, 56, 16}),
                      caption("Label2", "Max ", {64, 114, 56, 16}),
                      caption("Label3", "Ramp Factor", {112, 114, 61, 16}),
                      caption("Label8", "Time", {152, 114, 46, 16}),
                      caption("Label4", "Mode", {192, 114, 46, 16}),
                      caption("Label9", "Dwell", {256, 114, 46, 16})})
        l->setFont(narrow);
    // "Time" starts where "Ramp Factor" ends, short of "Mode".
    auto* time_caption = findChild<QLabel*>(QStringLiteral("Label8"));
    const int ramp_end =
        112 + QFontMetrics(narrow).horizontalAdvance(QStringLiteral("Ramp Factor"));
    time_caption->setIndent(qMax(0, ramp_end + 2 - time_caption->x()));
    caption("Label7", "Manual Move", {320, 114, 78, 16});

    srate_txt_ = make_text(this, "srate_txt", QStringLiteral("200"), {16, 128, 41, 21});
    msrate_txt_ = make_text(this, "msrate_txt", QStringLiteral("600"), {64, 128, 41, 21});
    ramp_txt_ = make_text(this, "ramp_txt", QStringLiteral("5"), {112, 128, 30, 21});
    acc_time_lbl_ = make_label(this, "acc_time_lbl", QStringLiteral("0.0s"), {152, 128, 33, 21});
    paint_field(acc_time_lbl_);
    make_time_display_open_profile(acc_time_lbl_, [this] { acc_time_lbl_Click(); });
    Combo2_ = make_combo(this, "Combo2", {192, 128, 57, 21});
    // The box is narrower than its items: show a picked item from its start.
    connect(Combo2_, &QComboBox::currentIndexChanged, this,
            [this] { Combo2_->lineEdit()->setCursorPosition(0); });
    dwell_txt_ = make_text(this, "dwell_txt", QStringLiteral("20"), {256, 128, 49, 21});

    // The names are the opposite of the captions; the command follows the caption.
    auto* cw = make_button<JogButton>(this, "CCW_cmd", QStringLiteral("CW"), {320, 128, 41, 21});
    cw->setToolTip(QStringLiteral("Rotate clockwise viewed from motor front"));
    connect(cw, &JogButton::mouse_down, this, &teach_frm::CCW_cmd_MouseDown);
    connect(cw, &JogButton::mouse_up, this, &teach_frm::CCW_cmd_MouseUp);
    auto* ccw = make_button<JogButton>(this, "CW_cmd", QStringLiteral("CCW"), {360, 128, 41, 21});
    ccw->setToolTip(QStringLiteral("Rotate anti-clockwise - viewed from motor front"));
    connect(ccw, &JogButton::mouse_down, this, &teach_frm::CW_cmd_MouseDown);
    connect(ccw, &JogButton::mouse_up, this, &teach_frm::CW_cmd_MouseUp);

    auto* store = make_button<QPushButton>(
        this, "Command3", QStringLiteral("Store Instruction Line"), {16, 152, 385, 17});
    connect(store, &QPushButton::clicked, this, &teach_frm::Command3_Click);

    seq_lst_ = new QListView(this);
    seq_lst_->setObjectName(QStringLiteral("seq_lst"));
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSize(9);
    seq_lst_->setFont(fixed);
    seq_lst_->setUniformItemSizes(true); // one height for every line: no per-line layout
    seq_lst_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    seq_lst_->setSelectionMode(QAbstractItemView::SingleSelection);
    // At a fractional scale (1.5x) a height of 154 puts the frame's bottom edge half a
    // device pixel into the last row, and the edge and the scroll arrow come out cut off;
    // one shorter, they are drawn whole.
    const qreal ratio = qApp->devicePixelRatio();
    seq_lst_->setGeometry(16, 192, 385, ratio == std::floor(ratio) ? 154 : 153);
    seq_lst_->setAccessibleName(QStringLiteral("Sequence lines"));
    // A screen reader names each field by the caption over it.
    const std::pair<QWidget*, const char*> captioned[] = {
        {Combo1_, "Label13"},    {steps_txt_, "Label1"}, {srate_txt_, "Label6"},
        {msrate_txt_, "Label2"}, {ramp_txt_, "Label3"},  {Combo2_, "Label4"},
        {dwell_txt_, "Label9"}};
    for (const auto& [field, caption] : captioned)
        name_after_caption(field, findChild<QLabel*>(QString::fromLatin1(caption)));
    model_ = new SequenceListModel(app().sequence, this);
    seq_lst_->setModel(model_);

    auto* clear = make_button<QPushButton>(this, "Command5", QStringLiteral("Clear Arrays"),
                                           {16, 368, 97, 25});
    connect(clear, &QPushButton::clicked, this, &teach_frm::Command5_Click);
    auto* play = make_button<QPushButton>(this, "Command4", QStringLiteral("Play Sequence"),
                                          {128, 368, 97, 25});
    play->setToolTip(QStringLiteral("Play the Sequence stored in Korvan PCB"));
    connect(play, &QPushButton::clicked, this, &teach_frm::Command4_Click);
    auto* upload = make_button<QPushButton>(this, "Command1", QStringLiteral("Send to Korvan"),
                                            {240, 368, 97, 25});
    upload->setToolTip(QStringLiteral("Send instructions to Korvan PCB"));
    connect(upload, &QPushButton::clicked, this, &teach_frm::Command1_Click);
    QAbstractButton* menu = make_menu_button(this, 344, 368);
    set_background(menu, {QPalette::Button}, kButtonColour);
    connect(menu, &QAbstractButton::clicked, this, &teach_frm::Command2_Click);

    Label12_ = make_label(this, "Label12", QStringLiteral("Label12"), {16, 432, 249, 41});
    Label12_->setWordWrap(true);
    Label12_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label5_ = make_label(this, "Label5", QStringLiteral("Label5"), {344, 456, 57, 17});
    Label5_->setVisible(false);

    connect(ramp_txt_, &QLineEdit::textChanged, this, &teach_frm::ramp_txt_Change);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_P), this), &QShortcut::activated, this,
            &teach_frm::open_move_profile);

    // Sequence files: the File menu's shortcuts work here too, the list offers the same
    // entries, and a file dropped on the window opens.
    const SequenceActions files = add_sequence_actions(this);
    seq_lst_->setContextMenuPolicy(Qt::ActionsContextMenu);
    context_menu_on_shift_f10(seq_lst_);
    seq_lst_->addActions({files.open, files.save, files.save_as});
    setAcceptDrops(true);
}

namespace {
// The one local file a drag carries, or empty.
QString dropped_file(const QMimeData* data) {
    if (!data || !data->hasUrls() || data->urls().size() != 1 ||
        !data->urls().first().isLocalFile())
        return {};
    return data->urls().first().toLocalFile();
}
} // namespace

void teach_frm::dragEnterEvent(QDragEnterEvent* event) {
    if (!uploading() && !dropped_file(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void teach_frm::dropEvent(QDropEvent* event) {
    const QString path = dropped_file(event->mimeData());
    if (path.isEmpty())
        return;
    event->acceptProposedAction();
    // The drag source waits for the drop to return: open after it has.
    QMetaObject::invokeMethod(
        this, [this, path] { open_sequence_file(this, path); }, Qt::QueuedConnection);
}

void teach_frm::replace_sequence(std::vector<SequenceLine> lines) {
    model_->replace(std::move(lines));
}

teach_frm::~teach_frm() {
    // Destroyed without being hidden first (program end): a hold ending while the
    // buttons go must not reach handlers of a window that is already gone.
    for (JogButton* b : findChildren<JogButton*>())
        b->disconnect(this);
    // Gone in the middle of an upload or a jog, the engines let the port go with it.
}

bool teach_frm::uploading() const {
    return upload_->running();
}

void teach_frm::Form_Load() {
    Combo1_->addItems(instruction_items());
    Combo1_->setCurrentIndex(0);
    app().link.rx_timeout = 1;
    Combo2_->addItems(step_mode_items());
    Combo2_->setCurrentIndex(0);
    fill_sequence_list();

    if (const MotorType* m = find_motor_type(app().reload_motor_type())) {
        Label11_->setText(QString::fromLatin1(m->description));
        srate_txt_->setText(QString::fromLatin1(m->start_rate));
        msrate_txt_->setText(QString::fromLatin1(m->max_rate));
        steps_txt_->setText(QString::fromLatin1(m->steps));
    }
    Label12_->setText(kTip);
    calc_teach_ramp_time();
    centre_over(App::current() ? App::current()->main_window.data() : nullptr);
    // Said over the window before any jog can start, not under a held button.
    QTimer::singleShot(0, this, [this] { tell_note_trouble(jog_notes_trouble()); });
}

void teach_frm::tell_note_trouble(const QString& why) {
    if (why.isEmpty() || app().jog_notes_trouble_told || exiting_)
        return;
    app().jog_notes_trouble_told = true;
    show_warning(this, sentence(note_failed_text(QStringLiteral("korvan"), why)));
}

void teach_frm::fill_sequence_list() {
    // Store and Clear keep the list in step through the model; this shows the table
    // afresh (at load).
    model_->refresh();
}

void teach_frm::set_Label5(const QString& caption) {
    Label5_->setText(caption);
    // Every reply counts, also one equal to the last: a jog that ends where the last
    // one did still puts its position into Steps.
    Label5_Change();
}

void teach_frm::Label5_Change() {
    if (!isVisible())
        return;
    // Too short to have framing characters (nothing came): Steps keeps what it had.
    const auto position = reply_body(Label5_->text());
    if (!position)
        return;
    steps_txt_->setText(*position);
    steps_txt_->repaint();
}

void teach_frm::calc_teach_ramp_time() {
    acc_time_lbl_->setText(
        ramp_time_text(srate_txt_->text(), msrate_txt_->text(), ramp_txt_->text()));
    acc_time_lbl_->repaint();
}

void teach_frm::ramp_txt_Change() {
    calc_teach_ramp_time();
}
void teach_frm::acc_time_lbl_Click() {
    calc_teach_ramp_time();
    open_move_profile();
}

void teach_frm::open_move_profile() {
    show_move_profile(this, {srate_txt_, msrate_txt_, ramp_txt_, steps_txt_, Combo1_});
}

void teach_frm::report(const PortError& e, const QString& consequence) {
    if (exiting_)
        std::fprintf(stderr, "korvan: %s\n", qPrintable(port_error_text(e, consequence)));
    else
        show_port_error(this, e, consequence);
}

// --- Sequence table -------------------------------------------------------------------

void teach_frm::Command3_Click() {
    if (uploading())
        return;
    const SequenceLine line{instruction_code(Combo1_->currentText()),
                            steps_txt_->text(),
                            srate_txt_->text(),
                            msrate_txt_->text(),
                            ramp_txt_->text(),
                            step_mode_position(Combo2_->currentText()),
                            dwell_txt_->text()};
    if (!model_->store(line))
        show_warning(this, kSequenceFullMessage);
}

void teach_frm::Command5_Click() {
    if (uploading())
        return;
    model_->clear();
}

// --- Upload and replay ----------------------------------------------------------------

void teach_frm::Command1_Click() {
    // A second upload started in a pause of the first would interleave their lines in
    // the board.
    if (uploading())
        return;
    // The lines as they stand now go out, numbered out of their count now: a table that
    // changed in a pause would give the board a sequence nobody taught.
    const std::vector<SequenceLine> lines = app().sequence.lines();
    const int count = int(lines.size());
    if (count == 0)
        return;
    const QString source =
        app().sequence_path.isEmpty() ? QStringLiteral("Teach window") : app().sequence_path;
    if (const QString refused = upload_refusal(lines, source, UploadRule::AsTyped);
        !refused.isEmpty()) {
        show_warning(this, refused);
        return;
    }
    QPointer<teach_frm> self(this);
    set_uploading(true);
    const Upload::Result r = upload_->run(lines, [this, self](int, const QString& command) {
        show_sent_line(this, command);
        return !self.isNull();
    });
    if (!self)
        return;
    set_uploading(false);
    if (r.error) {
        report(*r.error, sentence(upload_stopped_text(r.sent, count)));
    } else if (r.stopped) {
        // Ended by the window closing or the program ending: the board holds part of it.
        const QString text = sentence(upload_stopped_text(r.sent, count)) +
                             QStringLiteral(" The Korvan holds an incomplete sequence.");
        if (exiting_)
            std::fprintf(stderr, "korvan: %s\n", qPrintable(text));
        else
            show_warning(this, text);
    }
    if (unload_after_upload_)
        unload();
}

void teach_frm::set_uploading(bool on) {
    // What would change the table under the upload waits until it has ended.
    for (const char* name : {"Command3", "Command5"})
        findChild<QPushButton*>(QString::fromLatin1(name))->setEnabled(!on);
}

void teach_frm::stop_for_exit() {
    exiting_ = true;
    if (jog_.stop_for_exit() == Jog::Stop::Failed)
        report(*jog_.stop_error(), motor_may_still_turn_text());
    stop_held_jog(); // the buttons come up; nothing more goes
    if (uploading())
        upload_->request_stop();
}

void teach_frm::end_upload_and_unload() {
    unload_after_upload_ = true;
    upload_->request_stop();
}

void teach_frm::Command4_Click() {
    guarded(this, [] { app().link.plain_send(cmd::play_sequence()); });
}

// --- Closing --------------------------------------------------------------------------

void teach_frm::Command2_Click() {
    // The upload's handler is still running: it unloads the window when it has stopped.
    if (uploading())
        return end_upload_and_unload();
    unload();
}

bool teach_frm::query_unload() {
    if (!uploading())
        return true;
    end_upload_and_unload();
    return false;
}

// --- Manual jog -----------------------------------------------------------------------

void teach_frm::jog_start(QPushButton* button, JogDirection direction) {
    if (jog_held_)
        return;
    QString why;
    try {
        jog_.start(direction, &why);
        jog_held_ = button;
    } catch (const PortError& e) {
        report(e, QString());
    }
    // Told in a window once the button is up: a box now would take the mouse mid-jog.
    if (!why.isEmpty())
        note_trouble_ = why;
}

void teach_frm::jog_stop(QPushButton* button) {
    // Nothing to stop when the start did not leave or the stop went already.
    if (jog_held_ != button)
        return;
    jog_held_.clear();
    // A stop that did not arrive leaves the note: the motor may still be turning.
    if (jog_.stop() == Jog::Stop::Failed)
        report(*jog_.stop_error(), motor_may_still_turn_text());
    tell_note_trouble(std::exchange(note_trouble_, QString()));
}

void teach_frm::stop_for_suspend(int signo) {
    if (!jog_.running())
        return;
    const Jog::Stop stopped = jog_.suspend(signo);
    suspend_stop_failed_ = stopped == Jog::Stop::Failed;
    const bool was_exiting = exiting_;
    exiting_ = true; // no box can be answered now: the standard error it is
    if (suspend_stop_failed_)
        report(*jog_.stop_error(), motor_may_still_turn_text());
    stop_held_jog(); // the buttons come up; nothing more goes
    exiting_ = was_exiting;
    if (!suspend_stop_failed_)
        std::fprintf(stderr, "korvan: %s\n", qPrintable(jog_suspended_text(signo)));
}

void teach_frm::after_suspend(int signo) {
    if (!jog_.resumed(signo))
        return;
    const QString text = suspend_stop_failed_
                             ? motor_may_still_turn_text()
                             : sentence(jog_ended_by_suspend_text(QStringLiteral("korvan"), signo));
    std::fprintf(stderr, "korvan: %s\n", qPrintable(text));
    // Shown once the signal's handling has returned.
    QTimer::singleShot(0, this, [this, text] { show_warning(this, text); });
}

void teach_frm::stop_held_jog() {
    for (JogButton* b : findChildren<JogButton*>())
        b->let_go();
    // Its release, should it still come, finds the button up and sends nothing more.
    if (QPushButton* button = jog_held_) {
        button->setDown(false);
        jog_stop(button);
    }
}

void teach_frm::CCW_cmd_MouseDown() {
    jog_start(findChild<QPushButton*>(QStringLiteral("CCW_cmd")), JogDirection::Cw);
}

void teach_frm::CCW_cmd_MouseUp() {
    jog_stop(findChild<QPushButton*>(QStringLiteral("CCW_cmd")));
}

void teach_frm::CW_cmd_MouseDown() {
    jog_start(findChild<QPushButton*>(QStringLiteral("CW_cmd")), JogDirection::Ccw);
}

void teach_frm::CW_cmd_MouseUp() {
    jog_stop(findChild<QPushButton*>(QStringLiteral("CW_cmd")));
}

bool teach_frm::event(QEvent* event) {
    // A modal window took the mouse: the release goes to it, not to the jog button.
    if (event->type() == QEvent::WindowBlocked)
        stop_held_jog();
    return Form::event(event);
}

void teach_frm::changeEvent(QEvent* event) {
    Form::changeEvent(event);
    // Another window took the mouse: the release may never come to the jog button.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        stop_held_jog();
}

void teach_frm::hideEvent(QHideEvent* event) {
    stop_held_jog();
    Form::hideEvent(event);
}

} // namespace korvan
