/*
 * App construction registers the picture resources and makes this App the one current() returns.
 * Destruction deletes every window, then the port watcher, and only then clears that pointer.
 * Windows are kept one per type in QPointer slots, which read null once a window is gone.
 */
#include "gui/app.h"

#include "core/settings_file.h"
#include "gui/motor_types.h"

// The pictures live in a static library: register them explicitly, or the linker
// drops them.
static void init_pictures() {
    Q_INIT_RESOURCE(res);
}

namespace korvan {

namespace {
App* g_current = nullptr;
} // namespace

// board is built first, and com and link are then bound to its members.
App::App() : board(bound_device), com(board.com), link(board.link) {
    init_pictures();
    // A second App while one exists fails this assertion.
    Q_ASSERT(!g_current);
    g_current = this;
}

App::~App() {
    // Windows are deleted while current() still returns this App, before the port watcher goes.
    destroy_all();
    live_ports_.reset();
    g_current = nullptr;
}

App* App::current() {
    return g_current;
}

const QString& App::reload_motor_type() {
    if (!motor_type_unsaved)
        if (const auto type = read_motor_type_file(motor_type_path()))
            motor_type = *type;
    return motor_type;
}

LivePorts& App::live_ports() {
    if (!live_ports_)
        live_ports_ = std::make_unique<LivePorts>();
    return *live_ports_;
}

void App::forget(Form* form) {
    for (auto& [type, slot] : forms_)
        if (slot == form)
            slot.clear();
}

void App::destroy_all() {
    for (auto& [type, slot] : forms_) {
        if (slot)
            delete slot.data();
    }
    forms_.clear();
}

} // namespace korvan
