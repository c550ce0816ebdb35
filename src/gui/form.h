#pragma once

#include <QIcon>
#include <QWidget>

class QAbstractButton;
class QAction;

namespace korvan {

// A window of the program. It is created and loaded on first use through the
// registry (App::form), shown modally or not, and unloaded: destroyed, so that the
// next use loads it afresh with its initial contents.
class Form : public QWidget {
    Q_OBJECT
  public:
    explicit Form(const QString& name, QWidget* parent = nullptr);

    // The load steps; run once, right after construction, by the registry.
    virtual void Form_Load() {}

    // Shows the window and returns when it is hidden or unloaded.
    void show_modal();
    // Hides and destroys the window and frees its slot in the registry.
    void unload();
    bool is_unloading() const { return unloading_; }

    // Client-area size in pixels; the window cannot be resized.
    void set_client_size(int width, int height);
    // Centres the window over another, or over the screen when there is none; where the
    // compositor places windows, it is left to it.
    void centre_over(const QWidget* other);

  signals:
    void hidden();

  protected:
    void showEvent(QShowEvent* event) override;
    // Called before the close box unloads the window; false keeps it open.
    virtual bool query_unload() { return true; }
    void closeEvent(QCloseEvent* event) override;
    // Enter presses the focused button, as in a dialog.
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    bool unloading_ = false;
};

// What `window`'s frame adds to its size: its own once shown, else `other`'s or the main
// window's, else nothing.
QSize frame_extra(const QWidget* window, const QWidget* other = nullptr);
// Moves `window` as little as keeps its frame's top and left edges, and so its title bar
// and menu bar, on its screen's free part.
void keep_on_screen(QWidget* window, const QWidget* other = nullptr);

// Under Wayland the compositor places the windows and chooses the active one: a client may
// neither move a window of its own nor raise it, and Qt warns when asked to.
bool compositor_places_windows();

// The windows are laid out for a narrow 8.25-point sans serif; the usual Linux
// sans fonts are wider and would cut captions, so use Arial's metric twin where present.
void apply_program_font();

// An SVG picture as an icon of `size` pixels square.
QIcon svg_icon(const QString& path, int size);

// Places a control in pixels, or in twips (1/15 pixel) with place_twips.
void place(QWidget* control, int x, int y, int width, int height);
void place_twips(QWidget* control, int x, int y, int width, int height);

// White background with the pale board picture at the top left, as every mode window has.
// Either background fixes every colour of the window and its menus to fixed_look(), so
// that no desktop theme changes how the window looks.
void set_board_background(QWidget* window);
void set_white_background(QWidget* window);

// The frame every mode window shares: its caption, a fixed client area, a close box
// and no maximise button, white with the pale board picture; Ctrl+L for the traffic log.
void setup_mode_window(Form* window, const QString& caption, int width, int height);

// Ctrl+L in `window` opens the traffic log beside it.
QAction* add_traffic_log_shortcut(QWidget* window);

// The "Menu" button of the mode windows (objectName Command2), 57 x 57 at x, y.
QAbstractButton* make_menu_button(QWidget* parent, int x, int y);

// What the windows of the modes the board keeps over a power-down tell the user.
inline const QString kModeRememberedTip =
    QStringLiteral("TIP: Korvan may now be powered down, and this mode will be remembered.");

// A button with a picture above its caption (the mode buttons and every "Menu" button), the
// picture drawn at the `icon_size` it is shown at rather than scaled.
QAbstractButton* make_picture_button(QWidget* parent, const QString& name, const QString& caption,
                                     const QString& picture, int icon_size);

} // namespace korvan
