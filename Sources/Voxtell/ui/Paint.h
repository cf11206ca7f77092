#pragma once

#include "core/AppLanguage.h"
#include "core/Theme.h"

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;
class QPainterPath;

namespace voxtell::ui {

// Whether the application draws in the dark scheme now (the user's override or the desktop's).
bool darkScheme();

QColor toQColor(const Rgba& c);
inline QColor color(const ThemeColor& c) { return toQColor(c.resolve(darkScheme())); }
QColor withAlpha(QColor c, double alpha);
// A rectangle with fully rounded ends (its shorter side's half as the radius).
QPainterPath capsule(const QRectF& r);

// The accent gradient, from the top-leading to the bottom-trailing corner of `r`.
QLinearGradient accentGradient(const ThemePalette& p, const QRectF& r);

QFont systemFont(double pointSize, QFont::Weight weight = QFont::Normal, bool monospaced = false);

// Chinese characters in the forms of a resolved interface language: in Japanese the Japanese
// forms, in Chinese the simplified Chinese ones, from the face of the system's CJK fonts that
// draws them (fontconfig would otherwise choose by the system's locale, and where that names no
// language, as in the build root, take the Japanese forms). Other languages leave the choice to
// the system.
void useHanFormsOf(AppLanguage resolved);

// The text cut at its beginning ("…" + its end) so that it fits in `maxLines` lines of
// `width`, keeping the newest words visible.
QString headTruncated(const QString& text, const QFont& font, double width, int maxLines);
// The text cut at its end (its start + "…") so that it fits in `maxLines` lines of `width`, for a
// message read from its first word.
QString tailTruncated(const QString& text, const QFont& font, double width, int maxLines);
// The text in lines of `width`, broken between words; a word alone wider than a line is
// broken inside. `drawWrapped` draws it so, in the painter's pen (vertically at the top of
// `r` or centred in it).
QStringList wrappedLines(const QString& text, const QFont& font, double width);
void drawWrapped(QPainter& p, const QRectF& r, const QString& text, const QFont& font,
                 Qt::Alignment vertical = Qt::AlignTop);
// The height of the text laid out in lines of `width`.
double textHeight(const QString& text, const QFont& font, double width);

// A soft drop shadow of a rounded shape, drawn as a few widening translucent layers.
void drawShadow(QPainter& p, const QRectF& shape, double radius, const QColor& color, double blur, QPointF offset);

}  // namespace voxtell::ui
