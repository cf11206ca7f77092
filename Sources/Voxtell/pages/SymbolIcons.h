#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace voxtell::pages {

// The pictures behind the symbol names the sections carry: Bootstrap Icons (MIT), bundled
// under Resources/Icons and compiled in.
namespace SymbolIcons {
// The resource path of the picture for a symbol name; empty when the set has none.
QString resourcePath(const QString& symbol);
// The picture in one colour, `side` logical pixels square, for the device pixel ratio;
// a null pixmap when the symbol has no picture.
QPixmap pixmap(const QString& symbol, int side, const QColor& color, double devicePixelRatio);
// The picture as the icon of a button that tints it itself (`ui::IconButton`).
QIcon icon(const QString& symbol);
}  // namespace SymbolIcons

}  // namespace voxtell::pages
