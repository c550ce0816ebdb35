#include "gui/svg_module.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <mutex>

namespace korvan {

namespace {

struct Loaded {
    const SvgFunctions* functions = nullptr;
    QString why;
};

Loaded load() {
    const QString installed = QCoreApplication::applicationDirPath() +
                              QStringLiteral("/" KORVAN_MODULE_DIR "/libkorvan_svg.so");
    // Else a bare name: the dynamic linker's own places (the build's run path), never the
    // working folder.
    void* handle = ::dlopen(QFileInfo::exists(installed) ? QFile::encodeName(installed).constData()
                                                         : "libkorvan_svg.so",
                            RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return {nullptr, QString::fromLocal8Bit(::dlerror())};
    using Entry = const SvgFunctions* (*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, "korvan_svg_functions"));
    const SvgFunctions* f = entry ? entry() : nullptr;
    if (!f || f->version != kSvgFunctionsVersion)
        return {nullptr, QStringLiteral("libkorvan_svg.so is from another build of the program")};
    return {f, {}};
}

} // namespace

const SvgFunctions* svg_functions(QString* why) {
    static std::once_flag once;
    static Loaded loaded;
    std::call_once(once, [] {
        loaded = load();
        if (!loaded.functions)
            qWarning().noquote() << "SVG pictures cannot be drawn:" << loaded.why;
    });
    if (!loaded.functions && why)
        *why = loaded.why;
    return loaded.functions;
}

} // namespace korvan
