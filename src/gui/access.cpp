/*
 * Keyboard and screen-reader helpers for windows, and the placing of a new window beside another.
 * Escape and Enter become shortcut actions scoped to one window, and Enter prefers the focused
 * push or tool button, which it presses with a synthetic space key. A filter turns Shift+F10 into
 * a keyboard context-menu event. A factory, installed once, gives custom accessible interfaces to
 * combo boxes and item views marked with a dynamic property. place_beside_window turns the owner's
 * frame margins into frame sizes for place_beside, then keeps the result clear of the owner's menu
 * bar and foot line.
 */
#include "gui/access.h"

#include "core/window_place.h"
#include "gui/screen_fit.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace korvan {

void close_on_escape(QWidget* window) {
    auto* action = new QAction(window);
    action->setObjectName(QStringLiteral("close_act"));
    action->setShortcut(QKeySequence(Qt::Key_Escape));
    // WindowShortcut makes Escape fire from any control in this window, but not from another
    // window. The action belongs to the window and goes with it.
    action->setShortcutContext(Qt::WindowShortcut);
    window->addAction(action);
    QObject::connect(action, &QAction::triggered, window, &QWidget::close);
}

namespace {

// A focused radio button or check box is not pressed by Enter: it would change.
QAbstractButton* focused_push_button(QWidget* window) {
    // qobject_cast accepts radio and check boxes too, so the inherits() test narrows the match to
    // push and tool buttons. A disabled or hidden one gives null, so callers fall back to their
    // own handling.
    auto* focused = qobject_cast<QAbstractButton*>(window->focusWidget());
    if (!focused || !(focused->inherits("QPushButton") || focused->inherits("QToolButton")) ||
        !focused->isEnabled() || !focused->isVisible())
        return nullptr;
    return focused;
}

// What the space bar does to `button`, down and up; the button's own keys decide.
void press_as_space_does(QAbstractButton* button) {
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    // The QPointer is nulled if the press destroys the button, so the release is not sent to a
    // deleted object.
    const QPointer<QAbstractButton> alive(button);
    QCoreApplication::sendEvent(button, &down);
    if (alive) // a press may close the window
        QCoreApplication::sendEvent(button, &up);
}

} // namespace

void enter_presses(QWidget* window, QAbstractButton* button) {
    // There is one action per key, because a single-key QKeySequence matches only that key: Return
    // and keypad Enter need separate shortcuts.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* action = new QAction(window);
        action->setObjectName(QStringLiteral("enter_act"));
        action->setShortcut(QKeySequence(key));
        action->setShortcutContext(Qt::WindowShortcut);
        window->addAction(action);
        // The button is the connection's context, so the connection ends when the button is
        // deleted. The focused button is looked up when the key is pressed, not when the action is
        // set up. For example, with a check box focused, focused_push_button() returns null and
        // the default button is clicked.
        QObject::connect(action, &QAction::triggered, button, [window, button] {
            if (QAbstractButton* focused = focused_push_button(window))
                press_as_space_does(focused);
            else if (button->isEnabled() && button->isVisible())
                button->animateClick();
        });
    }
}

bool enter_presses_focused(QWidget* window, const QKeyEvent* event) {
    // Auto-repeat is refused, so holding Enter presses the button only once. Masking out
    // KeypadModifier lets keypad Enter through, while Shift+Return or Ctrl+Return return false.
    if ((event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) ||
        event->isAutoRepeat() || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    QAbstractButton* focused = focused_push_button(window);
    if (!focused)
        return false;
    // True tells the caller the key was used.
    press_as_space_does(focused);
    return true;
}

namespace {

class ShiftF10 : public QObject {
  public:
    // The view is the filter's parent, so the filter is deleted with the view.
    explicit ShiftF10(QAbstractItemView* view) : QObject(view), view_(view) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != view_ || event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_F10 || key->modifiers() != Qt::ShiftModifier)
            return false;
        // Where the Menu key puts it: at the current item, or in the middle when there is none.
        const QRect item = view_->visualRect(view_->currentIndex());
        // visualRect() is empty for an invalid current index, and it is in viewport coordinates,
        // so it is mapped to the view's coordinates. A current item scrolled out of sight falls
        // back to the centre.
        const QPoint at = item.isValid() && view_->viewport()->rect().intersects(item)
                              ? view_->viewport()->mapTo(view_, item.center())
                              : view_->rect().center();
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, view_->mapToGlobal(at));
        QCoreApplication::sendEvent(view_, &menu);
        // Returning true consumes the Shift+F10 press, so the view does not also handle it as a
        // key.
        return true;
    }

  private:
    QAbstractItemView* view_;
};

} // namespace

void context_menu_on_shift_f10(QAbstractItemView* view) {
    view->installEventFilter(new ShiftF10(view));
}

namespace {

// These are the marks korvan_interfaces() reads. Only widgets carrying them get the custom
// interfaces.
const char kNamed[] = "korvan_accessible_name";
const char kCellWidgets[] = "korvan_read_cell_widgets";

// A combo box read by its accessible name, its item as its value: Qt's own reads the item
// as both on Linux.
class NamedComboBox : public QAccessibleWidget {
  public:
    explicit NamedComboBox(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QComboBox* box() const { return static_cast<QComboBox*>(object()); }

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
            // With no accessible name set, the name falls back to the shown item, as Qt's own
            // interface does.
            if (!box()->accessibleName().isEmpty())
                return box()->accessibleName();
            return value();
        case QAccessible::Value:
            return value();
        default:
            return QAccessibleWidget::text(t);
        }
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        // The expanded state mirrors whether the popup list is showing now.
        s.expanded = box()->view()->isVisible();
        s.editable = box()->isEditable();
        return s;
    }
    // The list, and the text field of a box the user may type into, as Qt's own has them.
    int childCount() const override { return box()->lineEdit() ? 2 : 1; }
    // Child 0 is always the popup list. Child 1 exists only for an editable box; indexOfChild()
    // keeps the same numbering.
    QAccessibleInterface* child(int index) const override {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(box()->view());
        if (index == 1 && box()->lineEdit())
            return QAccessible::queryAccessibleInterface(box()->lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child)
            return -1;
        if (child->object() == box()->view())
            return 0;
        if (box()->lineEdit() && child->object() == box()->lineEdit())
            return 1;
        return -1;
    }
    QStringList actionNames() const override {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        // Show menu and press do the same thing: they toggle the popup, closing it when it is
        // open.
        if (action == showMenuAction() || action == pressAction()) {
            if (box()->view()->isVisible())
                box()->hidePopup();
            else
                box()->showPopup();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

  private:
    QString value() const {
        // An editable box reports what is typed, which need not be one of its items.
        return box()->lineEdit() ? box()->lineEdit()->text() : box()->currentText();
    }
};

// A view read as the controls in its cells.
class CellWidgets : public QAccessibleWidget {
  public:
    explicit CellWidgets(QAbstractItemView* view) : QAccessibleWidget(view, QAccessible::List) {}

    // Cells are gathered row by row, left to right, skipping those with no widget, and this order
    // gives the child indices. For example, widgets at (0,1), (1,0) and (1,2) become children 0, 1
    // and 2. The list is rebuilt on each call, so it follows rows as they are added.
    QList<QWidget*> cells() const {
        auto* view = static_cast<QAbstractItemView*>(object());
        QList<QWidget*> out;
        const QAbstractItemModel* model = view->model();
        for (int r = 0; model && r < model->rowCount(); ++r)
            for (int c = 0; c < model->columnCount(); ++c)
                if (QWidget* w = view->indexWidget(model->index(r, c)))
                    out << w;
        return out;
    }
    int childCount() const override { return int(cells().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> all = cells();
        return index >= 0 && index < all.size() ? QAccessible::queryAccessibleInterface(all[index])
                                                : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // A child that is not a widget casts to null, which the list never holds, so the result is
        // -1.
        return child ? int(cells().indexOf(qobject_cast<QWidget*>(child->object()))) : -1;
    }
};

QAccessibleInterface* korvan_interfaces(const QString&, QObject* object) {
    // Returning null lets Qt make its usual interface, so unmarked combo boxes and views keep Qt's
    // behaviour.
    if (!object || !object->isWidgetType())
        return nullptr;
    if (auto* box = qobject_cast<QComboBox*>(object); box && box->property(kNamed).toBool())
        return new NamedComboBox(box);
    if (auto* view = qobject_cast<QAbstractItemView*>(object);
        view && view->property(kCellWidgets).toBool())
        return new CellWidgets(view);
    return nullptr;
}

void install_interfaces() {
    // A static local is initialised only once, so the factory is registered once however many
    // widgets are marked.
    static const bool installed = [] {
        QAccessible::installFactory(korvan_interfaces);
        return true;
    }();
    (void)installed;
}

// Marks `widget` for one of the interfaces above. One Qt made already (filling a list
// tells a screen reader of it) gives way to it.
template <class Interface> void take_interface(QWidget* widget, const char* mark) {
    install_interfaces();
    widget->setProperty(mark, true);
    // Qt keeps the interface it has made for an object. One made before the mark would stay in
    // use, so it is deleted, and the next query goes through the factory. One that is already the
    // custom type is kept.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget);
        made && !dynamic_cast<Interface*>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

} // namespace

void set_accessible_name(QWidget* control, const QString& name) {
    // Only combo boxes are marked; any other control just gets its name.
    if (qobject_cast<QComboBox*>(control))
        take_interface<NamedComboBox>(control, kNamed);
    control->setAccessibleName(name);
}

void read_cell_widgets(QAbstractItemView* view) {
    take_interface<CellWidgets>(view, kCellWidgets);
}

void name_after_caption(QWidget* field, const QLabel* caption) {
    QString name = caption->text().trimmed();
    // An ampersand in a caption marks a mnemonic, so every one is dropped. For example, "&Speed "
    // becomes "Speed".
    name.remove(u'&');
    set_accessible_name(field, name);
}

void place_beside_window(QWidget* window, const QWidget* served) {
    const QWidget* owner = served->window();
    const QScreen* screen = owner->screen();
    // A served window with no screen leaves the new window where and as large as it is.
    if (!screen)
        return;
    // The new window's frame is not known before it is shown: take its owner's.
    const QRect frame = owner->frameGeometry();
    const QRect inner = owner->geometry();
    // The frame and geometry differ by the title bar and borders on each side. For example,
    // borders of 8, 30, 8 and 8 give an extra of 16×38, so a 400×300 window is placed as a 416×338
    // frame.
    const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(),
                           frame.right() - inner.right(), frame.bottom() - inner.bottom());
    const QSize extra(margins.left() + margins.right(), margins.top() + margins.bottom());
    // The minimum is the larger of the size hint and any minimum set on the window.
    const QSize minimum = window->minimumSizeHint().expandedTo(window->minimumSize());
    const QRect area = screen->availableGeometry();
    QRect at = place_beside(frame, window->size() + extra, minimum + extra, area);
    // Where it must cover some of its owner, not the title bar and menu bar, nor the line
    // at the foot where the main window tells of ports coming and going.
    int keep_top = margins.top();
    // The menu bar's bottom edge, in the owner's coordinates, is added to the title bar's height,
    // and only for a bar that is showing.
    if (const auto* bar = owner->findChild<const QMenuBar*>(); bar && bar->isVisibleTo(owner))
        keep_top += bar->geometry().bottom() + 1;
    int keep_bottom = margins.bottom();
    // The foot line is kept from its top edge down to the owner's bottom.
    if (const auto* foot = owner->findChild<const QLabel*>(QStringLiteral("notice_lbl")))
        keep_bottom += owner->height() - foot->geometry().top();
    at = clear_of_edges(at, frame, minimum + extra, area, keep_top, keep_bottom);
    // The chosen rectangle is a frame, so the size given to resize() drops the borders, while
    // move() takes the frame's top-left corner.
    window->resize(at.size() - extra);
    window->move(at.topLeft());
}

} // namespace korvan
