// Draws the pictures the program shows at start-up, at build time and with the program's own
// drawing code, into a C++ source the program links: start-up then copies pixels instead of
// parsing and drawing SVG. The pixels are stored as runs of one colour along each row.
//   render_pictures OUT.cpp SOURCE_DIR RATIOS FILE:FIT:WxH...
// RATIOS is a comma list of device pixel ratios, FIT "icon" or "stretch", WxH in logical pixels.
#include "gui/svg_draw.h"

#include <QGuiApplication>
#include <QSaveFile>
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
                     "#include \"gui/svg_draw.h\"\n\nnamespace korvan {\nnamespace {\n\n";
    QByteArray table;
    int count = 0;
    for (const QString& ratio_text : args[3].split(',')) {
        bool ratio_ok = false;
        const double ratio = ratio_text.toDouble(&ratio_ok);
        if (!ratio_ok || ratio <= 0) {
            std::fprintf(stderr, "render_pictures: bad device pixel ratio \"%s\"\n",
                         qPrintable(ratio_text));
            return 2;
        }
        for (int i = 4; i < args.size(); ++i) {
            const QStringList f = args[i].split(':');
            const QStringList wh = f.value(2).split('x');
            if (f.size() != 3 || (f[1] != "icon" && f[1] != "stretch") || wh.size() != 2) {
                std::fprintf(stderr, "render_pictures: bad entry %s\n", qPrintable(args[i]));
                return 2;
            }
            const SvgFit fit = f[1] == "icon" ? SvgFit::Icon : SvgFit::Stretch;
            const QSize pixels(qRound(wh[0].toInt() * ratio), qRound(wh[1].toInt() * ratio));
            QSvgRenderer svg(args[2] + '/' + f[0]);
            // A run's length is 16 bits and runs end with their row.
            if (!svg.isValid() || pixels.isEmpty() || pixels.width() > 0xffff) {
                std::fprintf(stderr, "render_pictures: cannot draw %s\n", qPrintable(args[i]));
                return 1;
            }
            const QImage image = draw_svg(svg, fit, pixels);
            // Runs of one colour along each row: the pictures' gradients run top to bottom,
            // so this keeps about a third of the pixels' bytes.
            QByteArray lengths, colours;
            int runs = 0;
            for (int row = 0; row < image.height(); ++row) {
                const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(row));
                for (int col = 0; col < image.width();) {
                    int end = col + 1;
                    while (end < image.width() && line[end] == line[col])
                        ++end;
                    lengths += (runs % 16 ? " " : "\n    ") + QByteArray::number(end - col) + ',';
                    colours += (runs % 8 ? " " : "\n    ") + QByteArray("0x") +
                               QByteArray::number(line[col], 16) + "u,";
                    ++runs;
                    col = end;
                }
            }
            const QByteArray name = QByteArray::number(count++);
            out += "const quint16 lengths" + name + "[] = {" + lengths + "\n};\n";
            out += "const QRgb colours" + name + "[] = {" + colours + "\n};\n\n";
            table += QStringLiteral("    {\":/%1\", SvgFit::%2, %3, %4, lengths%5, colours%5},\n")
                         .arg(f[0], fit == SvgFit::Icon ? "Icon" : "Stretch")
                         .arg(pixels.width())
                         .arg(pixels.height())
                         .arg(QString::fromLatin1(name))
                         .toUtf8();
        }
    }
    out +=
        "const DrawnPicture kDrawn[] = {\n" + table +
        "};\n\n} // namespace\n\n"
        "const DrawnPicture* find_drawn_picture(const QString& path, SvgFit fit, QSize pixels) {\n"
        "    for (const DrawnPicture& d : kDrawn)\n"
        "        if (d.fit == fit && d.width == pixels.width() && d.height == pixels.height() &&\n"
        "            path == QLatin1String(d.path))\n"
        "            return &d;\n"
        "    return nullptr;\n}\n\n} // namespace korvan\n";
    QSaveFile file(args[1]);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit()) {
        std::fprintf(stderr, "render_pictures: cannot write %s\n", qPrintable(args[1]));
        return 1;
    }
    return 0;
}
