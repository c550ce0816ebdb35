#include "gui/form.h"

#include "gui/access.h"
#include "gui/app.h"
#include "gui/controls.h"
#include "gui/screen_fit.h"
#include "gui/svg_draw.h"
#include "gui/svg_module.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>

namespace korvan {

Form::Form(const QString& name, QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(name);
    setAttribute(Qt::WA_DeleteOnClose, false);
}

void Form::show_modal() {
    QPointer<Form> self(this);
    setWindowModality(Qt::ApplicationModal);
    show();
    if (!compositor_places_windows()) {
        raise();
        activateWindow();
    }
    if (!self || isHidden())
        return;
    QEventLoop loop;
    connect(this, &Form::hidden, &loop, &QEventLoop::quit);
    connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::DialogExec);
}

void Form::unload() {
    if (unloading_)
        return;
    unloading_ = true;
    if (App* a = App::current())
        a->forget(this);
    hide();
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

namespace {
const char kFixedLook[] = "korvan_fixed_look";
} // namespace

void Form::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A menu is a window of its own and takes no colours from the window it belongs to.
    if (property(kFixedLook).toBool())
        for (QMenu* menu : findChildren<QMenu*>())
            menu->setPalette(fixed_look());
}

void Form::keyPressEvent(QKeyEvent* event) {
    // Outside a dialog the toolkit's buttons take no Enter and pass it up to the window.
    if (enter_presses_focused(this, event))
        return;
    QWidget::keyPressEvent(event);
}

void Form::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        emit hidden();
}

void Form::set_client_size(int width, int height) {
    setFixedSize(width, height);
}

bool compositor_places_windows() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

QSize frame_extra(const QWidget* window, const QWidget* other) {
    // A window's frame is known once it has been shown; before, another's tells.
    for (const QWidget* w : {window, other, static_cast<const QWidget*>(nullptr)}) {
        if (!w)
            if (App* a = App::current())
                w = a->main_window.data();
        if (w && w->isWindow() && w->testAttribute(Qt::WA_WState_Created) &&
            w->frameGeometry().size() != w->size())
            return w->frameGeometry().size() - w->size();
    }
    return {0, 0};
}

void keep_on_screen(QWidget* window, const QWidget* other) {
    if (compositor_places_windows())
        return;
    const QScreen* s = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!s)
        return;
    window->move(fit_in_area(window->pos(), window->size() + frame_extra(window, other),
                             s->availableGeometry()));
}

void Form::centre_over(const QWidget* other) {
    if (compositor_places_windows())
        return;
    const QScreen* s = other && other->screen() ? other->screen()
                       : screen()               ? screen()
                                                : QGuiApplication::primaryScreen();
    QRect area;
    if (other)
        area = other->frameGeometry(); // also while it is hidden for a mode window
    else if (s)
        area = s->availableGeometry();
    if (!area.isValid())
        return;
    // Over the other window, but with the title bar and any menu bar on the screen.
    const QPoint at = area.center() - QPoint(width() / 2, height() / 2);
    move(s ? fit_in_area(at, size() + frame_extra(this, other), s->availableGeometry()) : at);
}

QIcon svg_icon(const QString& path, int size) {
    // Drawn here rather than through QIcon's own SVG support, which loads and scans
    // Qt's image and icon plugins: a third of the program's start-up.
    const qreal ratio = qApp->devicePixelRatio();
    const QSize pixels = (QSizeF(size, size) * ratio).toSize();
    QImage image = drawn_picture(path, SvgFit::Icon, pixels);
    if (image.isNull())
        if (const SvgFunctions* svg = svg_functions())
            image = svg->draw(path, SvgFit::Icon, pixels);
    // Moved, the image becomes the pixmap without a copy.
    QPixmap pm = QPixmap::fromImage(std::move(image));
    pm.setDevicePixelRatio(ratio);
    return QIcon(pm);
}

void apply_program_font() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (QFontDatabase::hasFamily(QStringLiteral("Liberation Sans")))
        font.setFamily(QStringLiteral("Liberation Sans"));
    font.setPointSizeF(8.25);
    QApplication::setFont(font);
}

void place(QWidget* control, int x, int y, int width, int height) {
    control->setGeometry(x, y, width, height);
}

void place_twips(QWidget* control, int x, int y, int width, int height) {
    place(control, x / 15, y / 15, width / 15, height / 15);
}

namespace {
// The whole palette, not only the background: the window's controls draw their frames,
// text and selection with the colours the background was chosen for.
void set_window_background(QWidget* window, const QBrush& brush) {
    QPalette pal = fixed_look();
    pal.setBrush(QPalette::Window, brush);
    window->setPalette(pal);
    window->setAutoFillBackground(true);
    window->setProperty(kFixedLook, true);
}
} // namespace

void set_white_background(QWidget* window) {
    set_window_background(window, Qt::white);
}

void set_board_background(QWidget* window) {
    // Painted once into the window's brush: a child paints nothing over it. Drawn at the
    // screen's pixel ratio, so that it stays sharp on a scaled screen.
    const qreal ratio = window->devicePixelRatioF();
    static QPixmap picture;
    if (picture.isNull() || picture.devicePixelRatio() != ratio) {
        picture = QPixmap((QSizeF(418, 233) * ratio).toSize());
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::white);
        QPainter p(&picture);
        p.setOpacity(0.55); // faint enough that small black captions stay easy to read
        if (const SvgFunctions* svg = svg_functions())
            svg->render(QStringLiteral(":/board_pale.svg"), &p, QRectF(0, 0, 418, 233));
    }
    const QSize size = window->size().isEmpty() ? QSize(418, 233) : window->size();
    QPixmap canvas((QSizeF(size) * ratio).toSize());
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::white);
    {
        QPainter p(&canvas);
        p.drawPixmap(0, 0, picture);
    }
    set_window_background(window, QBrush(canvas));
}

namespace {
// A button with its picture above a caption that wraps onto a second line rather
// than being cut ("Potentiometer Control" is wider than its button).
class PictureButton : public QToolButton {
  public:
    using QToolButton::QToolButton;

  protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter p(this);
        QStyleOptionToolButton opt;
        initStyleOption(&opt);
        const QString caption = opt.text;
        opt.text.clear();
        opt.icon = QIcon();
        p.drawComplexControl(QStyle::CC_ToolButton, opt);
        const int pad = 4;
        const QRect area = rect().adjusted(pad, pad, -pad, -pad);
        const int text_h =
            fontMetrics().boundingRect(area, Qt::TextWordWrap | Qt::AlignHCenter, caption).height();
        const QSize want = iconSize();
        const int room = area.height() - text_h - pad;
        const QSize icon_size = want.height() > room ? QSize(room, room) : want;
        const int top = area.top() + (room - icon_size.height()) / 2;
        const QRect icon_rect(area.center().x() - icon_size.width() / 2, top, icon_size.width(),
                              icon_size.height());
        icon().paint(&p, icon_rect, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
        const QRect text_rect(area.left(), area.bottom() - text_h + 1, area.width(), text_h);
        p.setPen(palette().color(QPalette::ButtonText));
        p.drawText(text_rect, Qt::TextWordWrap | Qt::AlignHCenter | Qt::AlignBottom, caption);
        if (hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = area;
            p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
        }
    }
};
} // namespace

void setup_mode_window(Form* window, const QString& caption, int width, int height) {
    window->setWindowTitle(caption);
    window->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint);
    window->set_client_size(width, height);
    set_board_background(window);
    add_traffic_log_shortcut(window);
}

QAction* add_traffic_log_shortcut(QWidget* window) {
    auto* action = new QAction(QStringLiteral("Traffic &Log"), window);
    action->setObjectName(QStringLiteral("traffic_log_act"));
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    action->setShortcutContext(Qt::WindowShortcut);
    window->addAction(action);
    QObject::connect(action, &QAction::triggered, window, [window] {
        if (App* a = App::current(); a && a->open_traffic_log)
            a->open_traffic_log(window);
    });
    return action;
}

QAbstractButton* make_menu_button(QWidget* parent, int x, int y) {
    QAbstractButton* menu =
        make_picture_button(parent, QStringLiteral("Command2"), QStringLiteral("Menu"),
                            QStringLiteral(":/menu.svg"), 32);
    place(menu, x, y, 57, 57);
    return menu;
}

QAbstractButton* make_picture_button(QWidget* parent, const QString& name, const QString& caption,
                                     const QString& picture, int icon_size) {
    auto* b = new PictureButton(parent);
    b->setObjectName(name);
    b->setText(caption);
    b->setIcon(svg_icon(picture, icon_size));
    b->setIconSize(QSize(icon_size, icon_size));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}

} // namespace korvan
