/*
 * Turns job states, progress and AI module status into the icons, fractions and localized lines
 * that the rows and cards show, and renders inline Markdown as HTML. The functions keep no state,
 * so the same input gives the same look in a given language. The Markdown part is a pair of
 * functions that call each other: one scans the text, the other tries to read an element at a
 * marker and renders its inside with the first. Text that forms no element is escaped and shown as
 * written.
 */
#include "TranscribeTexts.h"

#include "core/Localizer.h"
#include "core/Text.h"

#include <QDir>

#include <algorithm>
#include <cmath>

namespace voxtell::pages {

// Whole percent, cut and not rounded, so 100 appears only when the work is complete: 0.999 gives
// 99. The first test is written as a negation because each comparison with NaN is false, which
// sends NaN to "0" as well.
QString percentOf(double fraction) {
    if (!(fraction > 0)) return QStringLiteral("0");  // negative, zero or not a number
    if (fraction >= 1) return QStringLiteral("100");
    return QString::number(int(std::trunc(fraction * 100)));
}

namespace {

// Needs a progress that is set, as it is read unchecked; both callers return earlier when it is
// empty.
QString recognising(std::optional<double> progress) {
    return L(QStringLiteral("Распознаю… %@%%"), percentOf(*progress));
}

// The look of a recognition under way, shared by file and link rows.
RowStatus transcribing(std::optional<double> progress) {
    // Progress has three forms: none yet, a negative number while the model is loading, and a
    // fraction from 0 up. Only the last gets a bar; 0.425 fills it to 0.425 and reads 42 percent.
    if (!progress) return {RowIcon::spinner, 0, L(QStringLiteral("Распознаю…"))};
    if (*progress < 0) return {RowIcon::spinner, 0, L(QStringLiteral("Загружаю модель распознавания…"))};
    // std::clamp lets NaN through, so a value that is not finite is replaced by 0 before it
    // reaches the bar.
    return {RowIcon::progress, std::isfinite(*progress) ? std::clamp(*progress, 0.0, 1.0) : 0.0, recognising(progress)};
}

}  // namespace

// There is no default case, so a kind that is not listed ends at the empty status below the
// switch.
RowStatus fileRowStatus(const FileJob& job) {
    switch (job.stage.kind) {
    case FileStage::Kind::queued: return {RowIcon::clock, 0, L(QStringLiteral("В очереди"))};
    case FileStage::Kind::preparing: return {RowIcon::spinner, 0, L(QStringLiteral("Готовлю звук…"))};
    case FileStage::Kind::transcribing: return transcribing(job.stage.fraction);
    case FileStage::Kind::done:
        return {RowIcon::done, 0,
                job.outputs ? L(QStringLiteral("Готово · .txt и .srt рядом с файлом"))
                            : L(QStringLiteral("Готово, текст сохранён в историю"))};
    // The line is the message stored with the stage, passed through Lagain, and not a fixed text
    // from here.
    case FileStage::Kind::failed: return {RowIcon::failed, 0, Lagain(job.stage.message), true};
    case FileStage::Kind::cancelled: return {RowIcon::cancelled, 0, L(QStringLiteral("Отменено"))};
    }
    return {};
}

// The progress argument counts only during recognition; the download has its own fraction inside
// the stage.
RowStatus linkRowStatus(const LinkStage& stage, bool usedSubtitles, std::optional<double> progress) {
    switch (stage.kind) {
    case LinkStage::Kind::installingTool:
        return {RowIcon::spinner, 0, L(QStringLiteral("Готовлю загрузчик видео (один раз, ~35 МБ)…"))};
    case LinkStage::Kind::fetching: return {RowIcon::spinner, 0, L(QStringLiteral("Ищу субтитры…"))};
    case LinkStage::Kind::downloading:
        return {RowIcon::progress, std::isfinite(stage.fraction) ? std::clamp(stage.fraction, 0.0, 1.0) : 0.0,
                L(QStringLiteral("Скачиваю звук %@%%"), percentOf(stage.fraction))};
    case LinkStage::Kind::queued:
        return {RowIcon::clock, 0, L(QStringLiteral("Скачано, ждёт очереди на распознавание"))};
    case LinkStage::Kind::transcribing: return transcribing(progress);
    case LinkStage::Kind::done:
        return {RowIcon::done, 0,
                usedSubtitles ? L(QStringLiteral("Готово · из субтитров автора"))
                              : L(QStringLiteral("Готово, текст сохранён в историю"))};
    case LinkStage::Kind::failed: return {RowIcon::failed, 0, Lagain(stage.message), true};
    // For a row already in the list, idle is shown as cancelled.
    case LinkStage::Kind::idle: return {RowIcon::cancelled, 0, L(QStringLiteral("Отменено"))};
    }
    return {};
}

// Reads the same three forms of progress as the job rows, but the caller supplies the text for
// when there is none.
ProgressLook progressLook(std::optional<double> progress, const QString& fallback) {
    if (!progress) return {false, 0, fallback};
    if (*progress < 0) return {false, 0, L(QStringLiteral("Загружаю модель распознавания…"))};
    return {true, std::isfinite(*progress) ? std::clamp(*progress, 0.0, 1.0) : 0.0, recognising(progress)};
}

HintLook hintLook(const AIAssistant::Status& status, const QString& sizeText) {
    using Kind = AIAssistant::Status::Kind;
    switch (status.kind) {
    case Kind::downloading:
        return {HintLook::Kind::downloading, std::clamp(status.fraction, 0.0, 1.0),
                L(QStringLiteral("Скачиваю ИИ-модуль… %@%%"), percentOf(status.fraction)), L(QStringLiteral("Отмена"))};
    case Kind::failed: return {HintLook::Kind::failed, 0, Lagain(status.message), L(QStringLiteral("Повторить"))};
    // Both kinds leave the switch and get the invitation, so a caller that wants no hint for a
    // ready module must check that itself.
    case Kind::notDownloaded:
    case Kind::ready: break;
    }
    return {HintLook::Kind::invitation, 0,
            L(QStringLiteral("Выжимки, перевод и правка голосом работают на ИИ-модуле. Он бесплатный, скачивается один "
                             "раз (%@) и работает без интернета."),
              L(sizeText)),
            L(QStringLiteral("Скачать"))};
}

QString folderNotShownText(const QString& folder) {
    // Shows the path with the platform's own separators, so on Windows "C:/a/b" reads "C:\a\b".
    return L(QStringLiteral("Папка не открылась: файловый менеджер не ответил. Путь к ней: %@"),
             QDir::toNativeSeparators(folder));
}

QString proposedFileName(const QString& title, const QString& suffix, const QString& ext) {
    // Trimming serves only the test for a blank title; a title with text is passed on as it is.
    // The suffix and extension are joined into one ending, so "_ru" and "srt" give "_ru.srt".
    const QString base = title.trimmed().isEmpty() ? L(QStringLiteral("Результат")) : title;
    return Text::portableFileName(base, suffix + QLatin1Char('.') + ext);
}

namespace {

// The span of `text` from `from` that `marker` closes, on the same line and not empty; -1
// when there is none.
qsizetype closing(const QString& text, qsizetype from, QStringView marker) {
    // An opening marker followed by a space, or by the end of the text, opens nothing: "2 * 3"
    // stays as typed.
    if (from >= text.size() || text.at(from).isSpace()) return -1;
    for (qsizetype i = from; i + marker.size() <= text.size(); ++i) {
        if (text.at(i) == QLatin1Char('\n')) return -1;
        // The closing marker needs at least one character before it, and that character may not be
        // a space. In "*a*" the search starts at 1 and returns 2.
        if (i > from && QStringView(text).mid(i, marker.size()) == marker && !text.at(i - 1).isSpace()) return i;
    }
    return -1;
}

QString escaped(QStringView piece) {
    // Escaping comes first; done the other way round, the inserted line break tags would be
    // escaped too and show as text.
    QString out = piece.toString().toHtmlEscaped();
    out.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return out;
}

// Declared ahead because element() and this function call each other. The recursion ends, as each
// inner text is shorter than the one around it.
QString renderInline(const QString& text);

// One inline element starting at `i`, or none.
std::optional<std::pair<QString, qsizetype>> element(const QString& text, qsizetype i) {
    struct Span {
        QStringView marker;
        const char* open;
        const char* close;
    };
    // The double markers stand before the single ones, so "**a**" is tried as bold before "*" can
    // match its first character.
    static const Span spans[] = {
        {u"**", "<b>", "</b>"}, {u"__", "<b>", "</b>"}, {u"~~", "<s>", "</s>"},
        {u"*", "<i>", "</i>"},  {u"_", "<i>", "</i>"},
    };
    const QChar c = text.at(i);
    if (c == QLatin1Char('`')) {
        // Code ends at the next backtick on the same line and is only escaped, so markers inside
        // it stay literal. An empty pair is no code.
        const qsizetype end = text.indexOf(QLatin1Char('`'), i + 1);
        if (end > i + 1 && !QStringView(text).mid(i + 1, end - i - 1).contains(QLatin1Char('\n')))
            return std::pair{QStringLiteral("<code>") + escaped(QStringView(text).mid(i + 1, end - i - 1)) +
                                 QStringLiteral("</code>"),
                             end + 1};
        return std::nullopt;
    }
    if (c == QLatin1Char('[')) {
        // A link to a web address is a link; any other shows as its text alone.
        const qsizetype close = text.indexOf(QLatin1String("]("), i + 1);
        if (close < 0) return std::nullopt;
        const qsizetype end = text.indexOf(QLatin1Char(')'), close + 2);
        const QStringView label = QStringView(text).mid(i + 1, close - i - 1);
        const QStringView target = QStringView(text).mid(close + 2, end - close - 2);
        if (end < 0 || label.isEmpty() || label.contains(QLatin1Char('\n')) || target.contains(QLatin1Char('\n')))
            return std::nullopt;
        const QUrl url(target.toString(), QUrl::StrictMode);
        // A refused address is dropped together with its brackets, while the label keeps its
        // formatting.
        if (!opensFromSummary(url)) return std::pair{renderInline(label.toString()), end + 1};
        // The address is percent-encoded and then HTML-escaped, so a quote cannot end the
        // attribute and "&" becomes "&amp;".
        return std::pair{QStringLiteral("<a href=\"") + QString::fromUtf8(url.toEncoded()).toHtmlEscaped() +
                             QStringLiteral("\">") + renderInline(label.toString()) + QStringLiteral("</a>"),
                         end + 1};
    }
    for (const Span& s : spans) {
        if (!QStringView(text).mid(i).startsWith(s.marker)) continue;
        const qsizetype end = closing(text, i + s.marker.size(), s.marker);
        // A marker that does not close leaves the shorter ones to be tried: "**a*" fails as bold,
        // then matches as italic around "*a".
        if (end < 0) continue;
        // A word-inner underscore ("snake_case") is no emphasis.
        if (s.marker.front() == QLatin1Char('_') && i > 0 && text.at(i - 1).isLetterOrNumber()) continue;
        const QString inner = text.mid(i + s.marker.size(), end - i - s.marker.size());
        return std::pair{QString::fromLatin1(s.open) + renderInline(inner) + QString::fromLatin1(s.close),
                         end + s.marker.size()};
    }
    return std::nullopt;
}

// Everything from plain up to i is literal text not yet written. It is flushed, escaped, when an
// escape or an element is found, and the rest goes out at the end.
QString renderInline(const QString& text) {
    QString out;
    qsizetype plain = 0;
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text.at(i);
        // A backslash before punctuation drops out and keeps the next character from opening an
        // element: "a\*b" writes "a" and "*", then goes on from "b".
        if (c == QLatin1Char('\\') && i + 1 < text.size() && text.at(i + 1).isPunct()) {
            out += escaped(QStringView(text).mid(plain, i - plain)) + escaped(QStringView(text).mid(i + 1, 1));
            i += 2;
            plain = i;
            continue;
        }
        if (c == QLatin1Char('*') || c == QLatin1Char('_') || c == QLatin1Char('~') || c == QLatin1Char('`') ||
            c == QLatin1Char('[')) {
            if (const auto found = element(text, i)) {
                out += escaped(QStringView(text).mid(plain, i - plain)) + found->first;
                i = found->second;
                plain = i;
                continue;
            }
        }
        // A marker that opened no element is passed over here and stays part of the literal run.
        ++i;
    }
    return out + escaped(QStringView(text).mid(plain));
}

}  // namespace

// Only a valid http or https address with a host passes, so "file:" or "javascript:" targets never
// become links in the rendered text.
bool opensFromSummary(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

QString inlineMarkdownHtml(const QString& markdown) {
    // HTML would otherwise fold runs of spaces into one; pre-wrap keeps them and still lets long
    // lines wrap.
    return QStringLiteral("<span style=\"white-space: pre-wrap;\">") + renderInline(markdown) +
           QStringLiteral("</span>");
}

}  // namespace voxtell::pages
