/*
 * Test palettes, and text contrast measured from rendered pixels. palette_of spreads a flat set of
 * colours over the QPalette roles, and dark_palette and high_contrast_palette each feed it one
 * such set. contrast turns two colours into the WCAG ratio through sRGB-linearised relative
 * luminance. faint_texts grabs the window twice: once as shown, and once with every text colour
 * made transparent. It restores each widget's palette, gives every pixel that differs to the
 * control under it, and keeps each control's strongest ratio. darks_turned_light compares the grey
 * levels of two images.
 */
#include "support/themes.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QPixmap>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace korvan::test {

namespace {

// palette_of's callers fill this by aggregate initialisation, by position, so the order of the
// fields is the order of the colours in dark_palette and high_contrast_palette.
struct Roles {
    QColor window, text, base, alternate, button, highlight, highlighted, disabled, tip_base,
        tip_text, link, light, mid, dark;
};

QPalette palette_of(const Roles& r) {
    QPalette p;
    // setColor without a group sets the role in every colour group. The Disabled group's text
    // roles are overridden only after all of these.
    auto all = [&p](QPalette::ColorRole role, const QColor& c) { p.setColor(role, c); };
    all(QPalette::Window, r.window);
    all(QPalette::WindowText, r.text);
    all(QPalette::Base, r.base);
    all(QPalette::AlternateBase, r.alternate);
    all(QPalette::Text, r.text);
    all(QPalette::Button, r.button);
    all(QPalette::ButtonText, r.text);
    all(QPalette::BrightText, r.text);
    all(QPalette::Highlight, r.highlight);
    all(QPalette::HighlightedText, r.highlighted);
    all(QPalette::ToolTipBase, r.tip_base);
    all(QPalette::ToolTipText, r.tip_text);
    all(QPalette::Link, r.link);
    all(QPalette::LinkVisited, r.link);
    all(QPalette::Light, r.light);
    all(QPalette::Midlight, r.light);
    all(QPalette::Mid, r.mid);
    all(QPalette::Dark, r.dark);
    all(QPalette::Shadow, Qt::black);
    // Placeholder text is the text colour at alpha 128 of 255, about half strength.
    QColor placeholder = r.text;
    placeholder.setAlpha(128);
    all(QPalette::PlaceholderText, placeholder);
    // Only these three text roles take the disabled colour. Every other role keeps the same colour
    // in the Disabled group as elsewhere.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, r.disabled);
    return p;
}

double linear(double channel) {
    // The sRGB transfer curve undone: a channel of 0.04045 or less is scaled linearly, and any
    // larger one follows the 2.4 power curve.
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c) {
    // Relative luminance with the Rec. 709 weights: white gives 1.0 and black gives 0.
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

} // namespace

QPalette dark_palette() {
    return palette_of({QColor(0x35, 0x35, 0x35), QColor(0xee, 0xee, 0xec), QColor(0x2d, 0x2d, 0x2d),
                       QColor(0x3a, 0x3a, 0x3a), QColor(0x35, 0x35, 0x35), QColor(0x15, 0x53, 0x9e),
                       Qt::white, QColor(0x91, 0x91, 0x90), QColor(0x1a, 0x1a, 0x1a), Qt::white,
                       QColor(0x35, 0x84, 0xe4), QColor(0x4a, 0x4a, 0x4a), QColor(0x24, 0x24, 0x24),
                       QColor(0x1b, 0x1b, 0x1b)});
}

QPalette high_contrast_palette() {
    return palette_of({Qt::black, Qt::white, Qt::black, QColor(0x10, 0x10, 0x10), Qt::black,
                       QColor(0xff, 0xff, 0x00), Qt::black, QColor(0x3f, 0xf2, 0x3f), Qt::black,
                       Qt::white, QColor(0xff, 0xff, 0x00), Qt::white, QColor(0x80, 0x80, 0x80),
                       Qt::white});
}

double contrast(const QColor& a, const QColor& b) {
    const double x = luminance(a), y = luminance(b);
    // The 0.05 offsets keep the ratio finite. Black on white gives (1 + 0.05) / (0 + 0.05) = 21,
    // and two equal colours give 1.
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

namespace {

constexpr QPalette::ColorRole kTextRoles[] = {QPalette::WindowText,      QPalette::Text,
                                              QPalette::ButtonText,      QPalette::BrightText,
                                              QPalette::HighlightedText, QPalette::PlaceholderText,
                                              QPalette::ToolTipText,     QPalette::Link};

QImage grabbed(QWidget* w) {
    // Both grabs go through the same conversion, so pixels that look alike compare equal as QRgb
    // values.
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// A name a failure can be found by: the control's own, or its class within the nearest
// named control around it.
QString name_of(const QWidget* w, const QWidget* window) {
    if (!w->objectName().isEmpty())
        return w->objectName();
    QString name = QString::fromLatin1(w->metaObject()->className());
    // The walk stops at the window, so the window's own name never prefixes a control's name.
    for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
        if (!p->objectName().isEmpty())
            return p->objectName() + u'/' + name;
    return name;
}

bool large(const QFont& f) {
    // WCAG's "large" text: 18 pt and up, or 14 pt and up when bold.
    return f.pointSizeF() >= 18 || (f.bold() && f.pointSizeF() >= 14);
}

// Text the control shows, as far as a plain look can tell.
bool shows_text(const QWidget* w) {
    // Only labels, buttons and line edits are checked here. Any other control is reported only if
    // its pixels changed between the two grabs.
    if (auto* l = qobject_cast<const QLabel*>(w))
        return !l->text().isEmpty();
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        return !b->text().isEmpty();
    if (auto* e = qobject_cast<const QLineEdit*>(w))
        return !e->text().isEmpty();
    return false;
}

// A menu whose entries are all disabled ("(none)") shows only disabled text.
bool all_disabled(const QWidget* w) {
    auto* menu = qobject_cast<const QMenu*>(w);
    if (!menu)
        return false;
    // Separators do not count, and a menu with no actions at all counts as all disabled.
    for (const QAction* a : menu->actions())
        if (a->isEnabled() && !a->isSeparator())
            return false;
    return true;
}

} // namespace

QStringList faint_texts(QWidget* window) {
    const QImage shown = grabbed(window);
    QList<QWidget*> all;
    all << window;
    // Keeps out widgets that belong to other top-level windows, such as dialogs, which a grab of
    // this window does not paint.
    for (QWidget* w : window->findChildren<QWidget*>())
        if (w->window() == window) // not the windows it owns
            all << w;
    // kept runs parallel to all by index, so the restore loop below gives each widget back its own
    // palette.
    QList<QPalette> kept;
    for (QWidget* w : all) {
        kept << w->palette();
        QPalette pal = w->palette();
        // Every colour group is changed, so the text stays transparent whatever state the widget
        // is drawn in.
        for (int g = 0; g < QPalette::NColorGroups; ++g)
            for (auto role : kTextRoles) {
                QColor c = pal.color(QPalette::ColorGroup(g), role);
                c.setAlpha(0);
                pal.setColor(QPalette::ColorGroup(g), role, c);
            }
        w->setPalette(pal);
    }
    const QImage behind = grabbed(window);
    // Every palette is put back before measuring, so the window is left as it was shown.
    for (qsizetype i = all.size() - 1; i >= 0; --i)
        all[i]->setPalette(kept[i]);

    // Grabs are in device pixels and childAt takes widget coordinates. At a ratio of 2, pixel
    // (100, 40) maps to (50, 20).
    const qreal ratio = shown.devicePixelRatio();
    QMap<QWidget*, double> best;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb a = shown.pixel(x, y), b = behind.pixel(x, y);
            // A pixel unchanged by hiding the text holds no text.
            if (a == b)
                continue;
            // childAt gives the deepest child at that point. Where there is none, the pixel counts
            // for the window itself.
            QWidget* w = window->childAt(QPointF(x / ratio, y / ratio).toPoint());
            if (!w)
                w = window;
            const double c = contrast(QColor(a), QColor(b));
            // The default 1.0 means no contrast. A control keeps the highest ratio any of its
            // pixels reached.
            best[w] = std::max(best.value(w, 1.0), c);
        }
    QStringList out;
    for (QWidget* w : std::as_const(all)) {
        if (!w->isVisibleTo(window) || !w->isEnabled() || all_disabled(w))
            continue;
        // A control with no changed pixels that still shows text had its text drawn invisibly, so
        // it is reported at 1.0. Any other control without changed pixels is skipped.
        if (!best.contains(w) && !shows_text(w))
            continue;
        const double c = best.value(w, 1.0);
        // The bar is 3.0 for large text and 4.5 otherwise. An entry looks like "steps_txt 1.2:1",
        // with one decimal.
        if (c < (large(w->font()) ? 3.0 : 4.5))
            out << QStringLiteral("%1 %2:1").arg(name_of(w, window)).arg(c, 0, 'f', 1);
    }
    return out;
}

double darks_turned_light(const QImage& plain, const QImage& themed) {
    const QImage a = plain.convertToFormat(QImage::Format_RGB32);
    const QImage b = themed.convertToFormat(QImage::Format_RGB32);
    qint64 dark = 0, turned = 0;
    // Only the area the two images share is compared.
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            // Dark means a grey value below 96, and light means 160 or above. A pixel that ends up
            // in between counts as not turned.
            if (qGray(a.pixel(x, y)) >= 96)
                continue;
            ++dark;
            turned += qGray(b.pixel(x, y)) >= 160;
        }
    // An image with no dark pixels gives 0 instead of dividing by zero.
    return dark ? double(turned) / double(dark) : 0.0;
}

} // namespace korvan::test
