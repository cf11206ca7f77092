/*
 * Builds the colours of the user interface as dark/light pairs: five fixed palettes, plus shared
 * interface colours that do not depend on the palette. The palette and the appearance mode are
 * each looked up from the preferences on every call and not cached here, so a changed setting
 * shows at the next call. Palettes and interface colours are built on first use and handed out by
 * reference to static storage. A stored value that matches nothing falls back to a default instead
 * of failing.
 */
#include "Theme.h"

#include "Preferences.h"

#include <array>

namespace voxtell {

// Takes 0xRRGGBB; bits above the lowest 24 are masked off, so opacity comes only from `alpha`. For
// 0xC6F45A, red is 0xC6 = 198, giving 198 / 255, about 0.776.
Rgba Rgba::fromHex(quint32 v, double alpha) {
    return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0, alpha};
}

ThemeColor ThemeColor::dyn(quint32 darkHex, quint32 lightHex) {
    return {Rgba::fromHex(darkHex), Rgba::fromHex(lightHex)};
}

// The bases are taken by value, so setting their alpha leaves shared constants such as `kWhite`
// untouched. Any alpha they came with is replaced.
ThemeColor ThemeColor::dyn(Rgba darkBase, double darkAlpha, Rgba lightBase, double lightAlpha) {
    darkBase.alpha = darkAlpha;
    lightBase.alpha = lightAlpha;
    return {darkBase, lightBase};
}

namespace {

using C = ThemeColor;

// The order matters: the named accessors below pick palettes by index, so an entry moved here must
// be moved there too.
const std::array<ThemePalette, 5>& palettes() {
    static const std::array<ThemePalette, 5> all{{
        {QStringLiteral("graphite"), QStringLiteral("Графит"), C::dyn(0x15161A, 0xF5F6F2), C::dyn(0x1D1F24, 0xECEEE7),
         C::dyn(0xC6F45A, 0xB9E84A), C::dyn(0xC6F45A, 0x4F8A10), C::dyn(0x8BE04E, 0x3E7A0C),
         C::dyn(0x10130A, 0xFFFFFF)},
        {QStringLiteral("mint"), QStringLiteral("Мята"), C::dyn(0x0E1A18, 0xF1F8F5), C::dyn(0x10241F, 0xE6F2EE),
         C::dyn(0x3DDC97, 0x3DDC97), C::dyn(0x3DDC97, 0x0E9467), C::dyn(0x2BB5C9, 0x0E7F96),
         C::dyn(0x05140E, 0xFFFFFF)},
        {QStringLiteral("ocean"), QStringLiteral("Океан"), C::dyn(0x0D1424, 0xF3F6FC), C::dyn(0x14203A, 0xE8EEFA),
         C::dyn(0x4D8DFF, 0x4D8DFF), C::dyn(0x5B9BFF, 0x2F6FEB), C::dyn(0x8A6CFF, 0x6B4EEB),
         C::dyn(0xFFFFFF, 0xFFFFFF)},
        {QStringLiteral("sunset"), QStringLiteral("Закат"), C::dyn(0x1B1830, 0xFBF4F1), C::dyn(0x2A1E2E, 0xF6EAEC),
         C::dyn(0xFF8A5B, 0xFF8A5B), C::dyn(0xFF8A5B, 0xE0582D), C::dyn(0xFF5E8A, 0xD93B70),
         C::dyn(0xFFFFFF, 0xFFFFFF)},
        {QStringLiteral("mono"), QStringLiteral("Моно"), C::dyn(0x0F0F10, 0xF6F6F6), C::dyn(0x18181A, 0xEBEBEB),
         C::dyn(0xFFFFFF, 0x9A9A9A), C::dyn(0xF2F2F2, 0x1C1C1E), C::dyn(0xBDBDBD, 0x48484A),
         C::dyn(0x111111, 0xFFFFFF)},
    }};
    return all;
}

const Rgba kWhite{1, 1, 1, 1};
const Rgba kBlack{0, 0, 0, 1};

}  // namespace

const ThemePalette& ThemePalette::graphite() { return palettes()[0]; }
const ThemePalette& ThemePalette::mint() { return palettes()[1]; }
const ThemePalette& ThemePalette::ocean() { return palettes()[2]; }
const ThemePalette& ThemePalette::sunset() { return palettes()[3]; }
const ThemePalette& ThemePalette::mono() { return palettes()[4]; }
std::span<const ThemePalette> ThemePalette::all() { return palettes(); }

// The match is exact and case-sensitive; an unknown or empty id gives graphite, so callers always
// get a valid palette.
const ThemePalette& ThemePalette::byID(const QString& id) {
    for (const ThemePalette& p : palettes())
        if (p.id == id) return p;
    return graphite();
}

const ThemePalette& ThemePalette::current(const Preferences& prefs) {
    return byID(prefs.stringValue(QStringLiteral("theme"), QStringLiteral("graphite")));
}

namespace UI {
// Variadic so that the argument count picks the `dyn` overload: two hex values, or base and alpha
// for dark, then for light. `text` is thus white at 0.94 on dark and black at 0.88 on light.
#define VOXTELL_UI_COLOR(name, ...)                      \
    const ThemeColor& name() {                           \
        static const ThemeColor c = C::dyn(__VA_ARGS__); \
        return c;                                        \
    }
VOXTELL_UI_COLOR(text, kWhite, 0.94, kBlack, 0.88)
VOXTELL_UI_COLOR(textDim, kWhite, 0.58, kBlack, 0.58)
VOXTELL_UI_COLOR(textFaint, kWhite, 0.36, kBlack, 0.42)
VOXTELL_UI_COLOR(surface, kWhite, 0.055, kWhite, 0.72)
VOXTELL_UI_COLOR(surfaceHover, kWhite, 0.09, kWhite, 0.95)
VOXTELL_UI_COLOR(stroke, kWhite, 0.08, kBlack, 0.08)
VOXTELL_UI_COLOR(field, kBlack, 0.22, kBlack, 0.045)
VOXTELL_UI_COLOR(sidebar, kBlack, 0.18, kBlack, 0.035)
VOXTELL_UI_COLOR(keycap, kWhite, 0.08, kWhite, 0.95)
VOXTELL_UI_COLOR(shadow, kBlack, 0.35, kBlack, 0.12)
VOXTELL_UI_COLOR(danger, 0xFF6B6B, 0xD93636)
VOXTELL_UI_COLOR(success, 0x4ADE80, 0x1E9E4A)
#undef VOXTELL_UI_COLOR
}  // namespace UI

namespace AppearanceModes {

QString raw(AppearanceMode mode) {
    switch (mode) {
    case AppearanceMode::system: return QStringLiteral("system");
    case AppearanceMode::light: return QStringLiteral("light");
    case AppearanceMode::dark: return QStringLiteral("dark");
    }
    // Reached only by a value outside the enumerators.
    return {};
}

// Reads back the strings `raw` gives. "system" needs no test of its own, since it ends in the same
// fallback as an unknown value.
AppearanceMode current(const Preferences& prefs) {
    const QString value = prefs.stringValue(QStringLiteral("appearance"));
    if (value == QLatin1String("light")) return AppearanceMode::light;
    if (value == QLatin1String("dark")) return AppearanceMode::dark;
    return AppearanceMode::system;
}

}  // namespace AppearanceModes
}  // namespace voxtell
