/*
 * Hands out, for the two overflow icons only, an icon whose engine asks the base style for the
 * real icon on its first paint, size or name query. It then answers every later query from that
 * one icon. All other icons go straight to the proxied style.
 */
#include "gui/style.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>

namespace korvan {

namespace {

// Stands for a standard icon of `style`, asked for on the first use.
class DeferredIconEngine : public QIconEngine {
  public:
    DeferredIconEngine(QStyle::StandardPixmap which, QStyle* style)
        : which_(which), style_(style) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, 1.0, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        return icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }
    QString iconName() override { return icon().name(); }
    QString key() const override { return QStringLiteral("DeferredIconEngine"); }
    // A clone starts unloaded and fetches the icon on its own first use.
    QIconEngine* clone() const override { return new DeferredIconEngine(which_, style_); }

  private:
    // Loads once and caches. If the base style has been deleted, the QPointer reads null and the
    // application's current style is asked instead.
    const QIcon& icon() {
        if (!loaded_) {
            QStyle* s = style_ ? style_.data() : QApplication::style();
            icon_ = s->standardIcon(which_);
            loaded_ = true;
        }
        return icon_;
    }

    QStyle::StandardPixmap which_;
    QPointer<QStyle> style_;
    QIcon icon_;
    bool loaded_ = false;
};

} // namespace

QIcon DeferredIconStyle::standardIcon(StandardPixmap which, const QStyleOption* option,
                                      const QWidget* widget) const {
    // These are the icons QMenuBar and tool bars ask for when built; handing back a deferred one
    // keeps the icon theme and image plugins unloaded until an overflow button is drawn.
    if (which == SP_ToolBarHorizontalExtensionButton || which == SP_ToolBarVerticalExtensionButton)
        return QIcon(new DeferredIconEngine(which, baseStyle()));
    return QProxyStyle::standardIcon(which, option, widget);
}

void install_program_style() {
    // Finding the style already as a direct child of the application means it was installed
    // before, so a second call does nothing.
    if (qApp->findChild<DeferredIconStyle*>(QString(), Qt::FindDirectChildrenOnly))
        return;
    // With no base given, the proxy makes the style the application would have had.
    QApplication::setStyle(new DeferredIconStyle);
}

} // namespace korvan
