#pragma once

#include <QString>
#include <QtGlobal>

#include <span>

namespace voxtell {

class Preferences;

// A colour in sRGB with an alpha, 0…1 per channel.
struct Rgba {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const Rgba&) const = default;
    static Rgba fromHex(quint32 rrggbb, double alpha = 1.0);
};

// A colour with one value for the dark scheme and one for the light scheme, resolved each
// time it is drawn, so a scheme change recolours everything without rebuilding.
struct ThemeColor {
    Rgba dark;
    Rgba light;
    bool operator==(const ThemeColor&) const = default;
    Rgba resolve(bool darkScheme) const { return darkScheme ? dark : light; }

    static ThemeColor dyn(quint32 darkHex, quint32 lightHex);
    static ThemeColor dyn(Rgba darkBase, double darkAlpha, Rgba lightBase, double lightAlpha);
};

struct ThemePalette {
    QString id;
    QString nameKey;  // the Russian display name, looked up through L
    ThemeColor bgTop, bgBottom, glow, accent, accent2, onAccent;
    bool operator==(const ThemePalette&) const = default;

    static const ThemePalette& graphite();
    static const ThemePalette& mint();
    static const ThemePalette& ocean();
    static const ThemePalette& sunset();
    static const ThemePalette& mono();
    static std::span<const ThemePalette> all();  // graphite, mint, ocean, sunset, mono
    // Exact, case-sensitive match; anything else gives graphite.
    static const ThemePalette& byID(const QString& id);
    // The palette the preference `theme` names.
    static const ThemePalette& current(const Preferences& prefs);
};

// The neutral interface colours shared by every view.
namespace UI {
const ThemeColor& text();
const ThemeColor& textDim();
const ThemeColor& textFaint();
const ThemeColor& surface();
const ThemeColor& surfaceHover();
const ThemeColor& stroke();
const ThemeColor& field();
const ThemeColor& sidebar();
const ThemeColor& keycap();
const ThemeColor& shadow();
const ThemeColor& danger();
const ThemeColor& success();
}  // namespace UI

// The user's override of the desktop's light or dark scheme (preference `appearance`).
enum class AppearanceMode { system, light, dark };

namespace AppearanceModes {
QString raw(AppearanceMode mode);
// "system", "light", "dark"; a missing value or any other string gives `system`.
AppearanceMode current(const Preferences& prefs);
}  // namespace AppearanceModes

}  // namespace voxtell
