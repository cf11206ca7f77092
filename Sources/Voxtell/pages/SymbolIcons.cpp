/*
 * Turns a symbol name into a one-colour picture at a given size and device pixel ratio. The name
 * is looked up in a fixed table that gives an SVG resource path, a function from a separately
 * loaded module draws that file into an image, and the image is then recoloured and cached as a
 * pixmap. Each failure on the way (unknown name, module not loaded, drawing refused) ends in a
 * null pixmap, so callers need no other error check. The cache and the loaded function are shared
 * by the whole process and the cache has no lock, so calls belong on the GUI thread, where QPixmap
 * has to be used anyway.
 */
#include "SymbolIcons.h"

#include "core/DiagnosticsLog.h"
#include "core/PluginModule.h"

#include <QHash>
#include <QPainter>

#include <cmath>
#include <expected>

namespace voxtell::pages {

QString SymbolIcons::resourcePath(const QString& symbol) {
    // Built once, on the first call. A symbol used by a page needs a row here and its file among
    // the compiled-in resources. Two symbols may share a file, as "textformat" and
    // "text.word.spacing" share "type", but a symbol should have one row: with a repeated key the
    // later row replaces the earlier.
    static const QHash<QString, QString> files{
        {QStringLiteral("waveform"), QStringLiteral("soundwave")},
        {QStringLiteral("person.2.wave.2"), QStringLiteral("people")},
        {QStringLiteral("note.text"), QStringLiteral("journal-text")},
        {QStringLiteral("play.rectangle.on.rectangle"), QStringLiteral("collection-play")},
        {QStringLiteral("clock.arrow.circlepath"), QStringLiteral("clock-history")},
        {QStringLiteral("chart.bar.xaxis"), QStringLiteral("bar-chart")},
        {QStringLiteral("mic"), QStringLiteral("mic")},
        {QStringLiteral("wand.and.stars"), QStringLiteral("magic")},
        {QStringLiteral("character.book.closed"), QStringLiteral("book")},
        {QStringLiteral("text.badge.plus"), QStringLiteral("file-earmark-plus")},
        {QStringLiteral("macwindow.badge.plus"), QStringLiteral("window-plus")},
        {QStringLiteral("command"), QStringLiteral("command")},
        {QStringLiteral("capsule"), QStringLiteral("capsule")},
        {QStringLiteral("sparkles"), QStringLiteral("stars")},
        {QStringLiteral("cloud"), QStringLiteral("cloud")},
        {QStringLiteral("slider.horizontal.3"), QStringLiteral("sliders")},
        {QStringLiteral("gearshape.2"), QStringLiteral("gear-wide-connected")},
        {QStringLiteral("info.circle"), QStringLiteral("info-circle")},
        // The cloud AI page and the agent connection.
        {QStringLiteral("key.fill"), QStringLiteral("key-fill")},
        {QStringLiteral("app.badge"), QStringLiteral("app-indicator")},
        {QStringLiteral("terminal"), QStringLiteral("terminal")},
        {QStringLiteral("chevron.left.forwardslash.chevron.right"), QStringLiteral("code-slash")},
        // The video and files page.
        {QStringLiteral("link"), QStringLiteral("link-45deg")},
        {QStringLiteral("doc"), QStringLiteral("file-earmark")},
        {QStringLiteral("waveform.badge.plus"), QStringLiteral("file-earmark-music")},
        {QStringLiteral("globe"), QStringLiteral("globe")},
        {QStringLiteral("captions.bubble"), QStringLiteral("badge-cc")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("copy")},
        {QStringLiteral("clock"), QStringLiteral("clock")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("check-circle-fill")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("exclamation-triangle")},
        {QStringLiteral("minus.circle"), QStringLiteral("dash-circle")},
        {QStringLiteral("xmark.circle"), QStringLiteral("x-circle")},
        {QStringLiteral("trash"), QStringLiteral("trash")},
        {QStringLiteral("folder"), QStringLiteral("folder")},
        // Statistics, the typing test and the spoken commands.
        {QStringLiteral("timer"), QStringLiteral("stopwatch")},
        {QStringLiteral("bolt.fill"), QStringLiteral("lightning-fill")},
        {QStringLiteral("text.word.spacing"), QStringLiteral("type")},
        {QStringLiteral("speedometer"), QStringLiteral("speedometer2")},
        {QStringLiteral("text.alignleft"), QStringLiteral("text-left")},
        {QStringLiteral("lock"), QStringLiteral("lock")},
        {QStringLiteral("checkmark.shield.fill"), QStringLiteral("shield-fill-check")},
        {QStringLiteral("exclamationmark.shield.fill"), QStringLiteral("shield-fill-exclamation")},
        {QStringLiteral("square.grid.2x2"), QStringLiteral("grid")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("search")},
        {QStringLiteral("speaker.wave.2"), QStringLiteral("volume-up")},
        // The home page and the first-run window.
        {QStringLiteral("arrow.down.circle"), QStringLiteral("arrow-down-circle")},
        {QStringLiteral("arrow.down.circle.fill"), QStringLiteral("arrow-down-circle-fill")},
        {QStringLiteral("cpu"), QStringLiteral("cpu")},
        {QStringLiteral("mic.slash"), QStringLiteral("mic-mute")},
        {QStringLiteral("keyboard"), QStringLiteral("keyboard")},
        {QStringLiteral("xmark"), QStringLiteral("x-lg")},
        {QStringLiteral("checkmark"), QStringLiteral("check-lg")},
        // The history, notes, dictionary and snippets pages.
        {QStringLiteral("chevron.up"), QStringLiteral("chevron-up")},
        {QStringLiteral("chevron.down"), QStringLiteral("chevron-down")},
        {QStringLiteral("plus"), QStringLiteral("plus-lg")},
        {QStringLiteral("arrow.right"), QStringLiteral("arrow-right")},
        {QStringLiteral("mic.fill"), QStringLiteral("mic-fill")},
        {QStringLiteral("stop.fill"), QStringLiteral("stop-fill")},
        // The modes page.
        {QStringLiteral("bubble.left"), QStringLiteral("chat-left")},
        {QStringLiteral("envelope"), QStringLiteral("envelope")},
        {QStringLiteral("checklist"), QStringLiteral("list-check")},
        {QStringLiteral("text.bubble"), QStringLiteral("chat-left-text")},
        {QStringLiteral("photo.on.rectangle.angled"), QStringLiteral("images")},
        // The meetings pages.
        {QStringLiteral("record.circle"), QStringLiteral("record-circle")},
        {QStringLiteral("sparkles.rectangle.stack"), QStringLiteral("card-checklist")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("arrow-clockwise")},
        {QStringLiteral("square.and.arrow.up"), QStringLiteral("box-arrow-up")},
        {QStringLiteral("bubble.left.and.text.bubble.right"), QStringLiteral("chat-left-text")},
        {QStringLiteral("chevron.left"), QStringLiteral("chevron-left")},
        {QStringLiteral("phone.arrow.up.right"), QStringLiteral("telephone-outbound")},
        // The dictation page.
        {QStringLiteral("textformat"), QStringLiteral("type")},
        {QStringLiteral("scope"), QStringLiteral("bullseye")},
        {QStringLiteral("speaker.fill"), QStringLiteral("volume-down-fill")},
        {QStringLiteral("speaker.wave.3.fill"), QStringLiteral("volume-up-fill")},
        // The sidebar's quit button.
        {QStringLiteral("power"), QStringLiteral("power")},
    };
    const auto it = files.constFind(symbol);
    // For example, "mic.slash" gives ":/Icons/mic-mute.svg". An unknown name gives an empty
    // string, which pixmap() takes as the sign to draw nothing.
    return it == files.constEnd() ? QString() : QStringLiteral(":/Icons/%1.svg").arg(*it);
}

QPixmap SymbolIcons::pixmap(const QString& symbol, int side, const QColor& color, double devicePixelRatio) {
    // Drawn once per symbol, size, colour and ratio; the sidebar repaints often.
    static QHash<QString, QPixmap> cache;
    // Everything that changes the pixels has to be part of the key, or one caller would get
    // another's picture. The colour goes in as its ARGB number, so alpha counts too: "mic" at side
    // 30 in opaque black at ratio 1 has the key "mic|30|4278190080|1".
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(symbol).arg(side).arg(color.rgba()).arg(devicePixelRatio);
    if (const auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    const QString path = resourcePath(symbol);
    // Leaves before the module is asked for, so an unknown name does not cause it to load. Nothing
    // is cached for it either; the next call repeats the table lookup.
    if (path.isEmpty()) return {};
    // Drawn by the svg module, which brings Qt Svg with the first symbol shown.
    using Draw = bool (*)(const QString& path, QImage& image);
    // Resolved once per process, at the first known symbol that is not in the cache. The outcome
    // is kept whether it is the function or an error, so a module that could not be loaded is not
    // tried again until the next start.
    static const std::expected<QFunctionPointer, QString> draw =
        PluginModules::resolve(QStringLiteral("voxtell_svg"), "voxtell_svg_draw");
    if (!draw) {
        // The comma expression runs only when the static is initialised, so the error is logged
        // once and not at every repaint that asks for a picture.
        static const bool logged = (Paster::log(QStringLiteral("symbols: none drawn: ") + draw.error()), true);
        Q_UNUSED(logged);
        return {};
    }
    // Rounded up so that a fractional ratio does not leave the image short of the logical size:
    // side 30 at ratio 1.25 needs 37.5 pixels and gets 38.
    const int pixels = int(std::ceil(side * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory. The fill must come before the drawing, because the
    // recolouring below goes by alpha and would show leftover values as coloured specks.
    image.fill(Qt::transparent);
    // The module hands back an untyped function pointer, and the compiler cannot check this cast:
    // Draw has to match the signature of voxtell_svg_draw exactly, and the two must be changed
    // together. A false result returns before the cache is written, so the next call tries the
    // drawing again.
    if (!reinterpret_cast<Draw>(*draw)(path, image)) return {};
    {
        // The braces end the painter before the image is moved from below; a painter must not be
        // active on an image that is given away.
        QPainter p(&image);
        // The set draws in one colour: keep its shape, paint it in ours.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // SourceIn takes the colour from the fill and multiplies it by the alpha already in the
        // image. Empty pixels stay empty, and a smoothed edge pixel of alpha 128 gets the colour
        // at about half strength.
        p.fillRect(image.rect(), color);
    }
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    // Set before the pixmap is cached, so that each later hit has it as well. Without it, a
    // 60-pixel image made for side 30 at ratio 2 would be laid out as 60 logical pixels.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    cache.insert(key, pixmap);
    return pixmap;
}

// Black is only a carrier for the shape, since the button applies its own tint. An unknown symbol
// gives a null icon, because a null pixmap adds nothing to a QIcon.
QIcon SymbolIcons::icon(const QString& symbol) { return QIcon(pixmap(symbol, 30, Qt::black, 1)); }

}  // namespace voxtell::pages
