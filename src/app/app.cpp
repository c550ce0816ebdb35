#include "app/app.h"

#include "comms/settings_file.h"

// The pictures are compiled into a static library, whose unreferenced resource object the
// linker would otherwise leave out of the program.
static void init_resources() { Q_INIT_RESOURCE(res); }

namespace korvan {

namespace {
App* g_current = nullptr;
} // namespace

App::App() : com(bound_device), link(com) {
    Q_ASSERT(!g_current);
    g_current = this;
    init_resources();
}

App::~App() {
    destroy_all();
    g_current = nullptr;
}

App* App::current() { return g_current; }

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
