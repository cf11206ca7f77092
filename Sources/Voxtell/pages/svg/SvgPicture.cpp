// The symbols' drawing with Qt Svg, loaded with the first symbol drawn (pages/SymbolIcons.cpp),
// so that a start that shows no page never maps Qt Svg.
#include "core/PluginModule.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

VOXTELL_MODULE_DEFINE_ABI()

// Draws the picture of the SVG file `path` over the whole of `image`; false when the file is
// not a picture Qt Svg can read.
extern "C" Q_DECL_EXPORT bool voxtell_svg_draw(const QString& path, QImage& image) {
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) return false;
    QPainter painter(&image);
    renderer.render(&painter, QRectF(image.rect()));
    return true;
}
