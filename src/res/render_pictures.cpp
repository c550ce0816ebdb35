// Draws the pictures the program shows at start-up, at build time and with the program's own
// drawing code, into a C++ source the program links: start-up then copies pixels instead of
// parsing and drawing SVG. The pixels are in this machine's byte order (no cross builds).
//   render_pictures OUT.cpp SOURCE_DIR RATIOS FILE:FIT:WxH...
// RATIOS is a comma list of device pixel ratios, FIT "icon" or "stretch", WxH in logical pixels.
#include "gui/svg_draw.h"

#include <QSaveFile>
#include <QGuiApplication>
#include <QSvgRenderer>
#include <cstdio>

using namespace korvan;

int main(int argc, char** argv) {
    // Text in the pictures is laid out by the font database, which needs a platform.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: render_pictures OUT.cpp SOURCE_DIR RATIOS FILE:FIT:WxH...\n");
        return 2;
    }
    QByteArray out = "// Made by render_pictures from the SVG files; not to be edited.\n"
                     "#include \"gui/svg_draw.h\"\n\nnamespace korvan {\nnamespace {\n\n"
                     "struct Drawn {\n    const char* path;\n    SvgFit fit;\n    int width, height;\n"
                     "    const char* bits;\n};\n\n";
    QByteArray table;
    int count = 0;
    for (const QString& ratio_text : args[3].split(',')) {
        const double ratio = ratio_text.toDouble();
        for (int i = 4; i < args.size(); ++i) {
            const QStringList f = args[i].split(':');
            const QStringList wh = f.value(2).split('x');
            if (f.size() != 3 || (f[1] != "icon" && f[1] != "stretch") || wh.size() != 2 || ratio <= 0) {
                std::fprintf(stderr, "render_pictures: bad entry %s\n", qPrintable(args[i]));
                return 2;
            }
            const SvgFit fit = f[1] == "icon" ? SvgFit::Icon : SvgFit::Stretch;
            const QSize pixels(qRound(wh[0].toInt() * ratio), qRound(wh[1].toInt() * ratio));
            QSvgRenderer svg(args[2] + '/' + f[0]);
            if (!svg.isValid() || pixels.isEmpty()) {
                std::fprintf(stderr, "render_pictures: cannot draw %s\n", qPrintable(args[i]));
                return 1;
            }
            const QImage image = draw_svg(svg, fit, pixels);
            const QByteArray name = "bits" + QByteArray::number(count++);
            out += "alignas(16) const char " + name + "[] =";
            const auto* bytes = reinterpret_cast<const unsigned char*>(image.constBits());
            const qsizetype size = image.sizeInBytes();
            for (qsizetype at = 0; at < size; ++at) {
                if (at % 64 == 0)
                    out += "\n    \"";
                const unsigned char c = bytes[at];
                if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"' && c != '?') {
                    out += char(c);
                } else {
                    char esc[5];
                    std::snprintf(esc, sizeof esc, "\\%03o", c);
                    out += esc;
                }
                if (at % 64 == 63 || at == size - 1)
                    out += '"';
            }
            out += ";\n\n";
            table += QStringLiteral("    {\":/%1\", SvgFit::%2, %3, %4, %5},\n")
                         .arg(f[0], fit == SvgFit::Icon ? "Icon" : "Stretch")
                         .arg(pixels.width())
                         .arg(pixels.height())
                         .arg(QString::fromLatin1(name))
                         .toUtf8();
        }
    }
    out += "const Drawn kDrawn[] = {\n" + table + "};\n\n} // namespace\n\n"
           "QImage drawn_picture(const QString& path, SvgFit fit, QSize pixels) {\n"
           "    for (const Drawn& d : kDrawn)\n"
           "        if (d.fit == fit && d.width == pixels.width() && d.height == pixels.height() &&\n"
           "            path == QLatin1String(d.path))\n"
           "            return QImage(reinterpret_cast<const uchar*>(d.bits), d.width, d.height,\n"
           "                          d.width * 4, QImage::Format_ARGB32_Premultiplied);\n"
           "    return {};\n}\n\n} // namespace korvan\n";
    QSaveFile file(args[1]);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit()) {
        std::fprintf(stderr, "render_pictures: cannot write %s\n", qPrintable(args[1]));
        return 1;
    }
    return 0;
}
