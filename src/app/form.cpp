/*
 * Implements a top-level window whose closing passes a veto and then one unload path, with helpers
 * that place controls and paint backgrounds. A close asks query_unload(); unload() then removes
 * the form from App, hides it and deletes it later, and that hiding or destruction ends any loop
 * started by show_modal().
 */
#include "app/form.h"

#include "app/app.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSvgRenderer>
#include <QToolButton>

namespace korvan {

Form::Form(const QString& name, QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(name);
    setAttribute(Qt::WA_DeleteOnClose, false);
}

void Form::show_modal() {
    // Guards against handlers run during show() destroying or hiding the form; then no loop is
    // started.
    QPointer<Form> self(this);
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    if (!self || isHidden())
        return;
    QEventLoop loop;
    connect(this, &Form::hidden, &loop, &QEventLoop::quit);
    connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
    // Runs until hide() emits hidden() or the form is destroyed, so show_modal() returns when the
    // form goes away.
    loop.exec(QEventLoop::DialogExec);
}

void Form::unload() {
    // Makes a second call, such as a close arriving while unloading, do nothing.
    if (unloading_)
        return;
    unloading_ = true;
    if (App* a = App::current())
        a->forget(this);
    hide();
    // Deferred so the code that called unload() can still use the object after it returns.
    deleteLater();
}

void Form::closeEvent(QCloseEvent* event) {
    if (unloading_ || !query_unload()) {
        event->ignore();
        return;
    }
    event->ignore(); // unload() hides and destroys it
    unload();
}

void Form::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Only hides caused by the program, not by the window system, end the modal loop.
    if (!event->spontaneous())
        emit hidden();
}

void Form::set_client_size(int width, int height) { setFixedSize(width, height); }

void Form::centre_over(const QWidget* other) {
    QRect area;
    if (other)
        area = other->frameGeometry(); // also while it is hidden for a mode window
    else if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
        area = s->availableGeometry();
    // Puts the centres together: over an area centred at (640, 400), a 200 by 100 form moves to
    // (540, 350).
    if (area.isValid())
        move(area.center() - QPoint(width() / 2, height() / 2));
}

void place(QWidget* control, int x, int y, int width, int height) {
    control->setGeometry(x, y, width, height);
}

void place_twips(QWidget* control, int x, int y, int width, int height) {
    // Fifteen twips per pixel, truncated: 1440 twips give 96 pixels and 20 give 1.
    place(control, x / 15, y / 15, width / 15, height / 15);
}

void set_white_background(QWidget* window) {
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, Qt::white);
    window->setPalette(pal);
    window->setAutoFillBackground(true);
}

void set_board_background(QWidget* window) {
    // Painted once into the window's brush: a child paints nothing over it.
    static const QPixmap picture = [] {
        QPixmap pm(418, 233);
        pm.fill(Qt::white);
        QPainter p(&pm);
        QSvgRenderer(QStringLiteral(":/board_pale.svg")).render(&p);
        return pm;
    }();
    // A window larger than the picture shows white beyond it, and a smaller one crops it.
    QPixmap canvas(window->size().isEmpty() ? QSize(418, 233) : window->size());
    canvas.fill(Qt::white);
    {
        QPainter p(&canvas);
        p.drawPixmap(0, 0, picture);
    }
    QPalette pal = window->palette();
    pal.setBrush(QPalette::Window, QBrush(canvas));
    window->setPalette(pal);
    window->setAutoFillBackground(true);
}

QAbstractButton* make_picture_button(QWidget* parent, const QString& name, const QString& caption,
                                     const QString& picture) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(caption);
    b->setIcon(QIcon(picture));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // StrongFocus lets the button take focus both by tab and by click.
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}

} // namespace korvan
