#pragma once

#include <QProxyStyle>

namespace korvan {

// The platform's style, except that the tool bar and menu bar overflow icons are fetched only
// when first drawn. QMenuBar's constructor asks for one, and fetching it loads Qt's icon
// theme and image plugins, which a main window whose menus fit never needs.
class DeferredIconStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;
    QIcon standardIcon(StandardPixmap which, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};

// Makes DeferredIconStyle the application's style, once; before the first window.
void install_program_style();

} // namespace korvan
