#include "gui/access.h"

#include "core/window_place.h"

#include <QAbstractItemView>
#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QWidget>

namespace korvan {

void close_on_escape(QWidget* window) {
    auto* action = new QAction(window);
    action->setObjectName(QStringLiteral("close_act"));
    action->setShortcut(QKeySequence(Qt::Key_Escape));
    action->setShortcutContext(Qt::WindowShortcut);
    window->addAction(action);
    QObject::connect(action, &QAction::triggered, window, &QWidget::close);
}

namespace {

class ShiftF10 : public QObject {
  public:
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
        const QPoint at = item.isValid() && view_->viewport()->rect().intersects(item)
                              ? view_->viewport()->mapTo(view_, item.center())
                              : view_->rect().center();
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, view_->mapToGlobal(at));
        QCoreApplication::sendEvent(view_, &menu);
        return true;
    }

  private:
    QAbstractItemView* view_;
};

} // namespace

void context_menu_on_shift_f10(QAbstractItemView* view) {
    view->installEventFilter(new ShiftF10(view));
}

void name_after_caption(QWidget* field, const QLabel* caption) {
    QString name = caption->text().trimmed();
    name.remove(u'&');
    field->setAccessibleName(name);
}

void place_beside_window(QWidget* window, const QWidget* served) {
    const QWidget* owner = served->window();
    const QScreen* screen = owner->screen();
    if (!screen)
        return;
    // The new window's frame is not known before it is shown: take its owner's.
    const QRect frame = owner->frameGeometry();
    const QRect inner = owner->geometry();
    const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(),
                           frame.right() - inner.right(), frame.bottom() - inner.bottom());
    const QSize extra(margins.left() + margins.right(), margins.top() + margins.bottom());
    const QSize minimum = window->minimumSizeHint().expandedTo(window->minimumSize());
    const QRect at =
        place_beside(frame, window->size() + extra, minimum + extra, screen->availableGeometry());
    window->resize(at.size() - extra);
    window->move(at.topLeft());
}

} // namespace korvan
