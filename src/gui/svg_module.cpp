#include "gui/svg_module.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <mutex>
#include <vector>

namespace korvan {

namespace {

struct Loaded {
    const SvgFunctions* functions = nullptr;
    QString why;
};

// The folders the dynamic linker searches for this program's libraries (its run path, then
// the system's), absolute ones only. Asked of the program itself: under the sanitizers
// dlopen runs from their runtime, whose search path is not the program's.
QStringList library_folders() {
    QStringList folders;
    void* self = ::dlopen(nullptr, RTLD_NOW);
    Dl_serinfo size{};
    if (!self || ::dlinfo(self, RTLD_DI_SERINFOSIZE, &size) != 0)
        return folders;
    std::vector<char> buffer(size.dls_size);
    auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
    *info = size;
    if (::dlinfo(self, RTLD_DI_SERINFO, info) != 0)
        return folders;
    for (unsigned i = 0; i < info->dls_cnt; ++i)
        if (const char* name = info->dls_serpath[i].dls_name; name && name[0] == '/')
            folders << QFile::decodeName(name);
    return folders;
}

Loaded load() {
    // Beside the program first (lib/korvan next to its bin); never the working folder.
    const QString beside =
        QCoreApplication::applicationDirPath() + QStringLiteral("/" KORVAN_MODULE_DIR);
    QString path;
    for (const QString& folder : QStringList{beside} + library_folders()) {
        const QString candidate = folder + QStringLiteral("/libkorvan_svg.so");
        if (QFileInfo(candidate).isFile()) {
            path = candidate;
            break;
        }
    }
    if (path.isEmpty())
        return {nullptr, QStringLiteral("%1 is missing")
                             .arg(QDir::cleanPath(beside + QStringLiteral("/libkorvan_svg.so")))};
    void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return {nullptr, QString::fromLocal8Bit(::dlerror())};
    using Entry = const SvgFunctions* (*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, "korvan_svg_functions"));
    const SvgFunctions* f = entry ? entry() : nullptr;
    if (!f || f->version != kSvgFunctionsVersion)
        return {nullptr, QStringLiteral("%1 is from another build of the program").arg(path)};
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
