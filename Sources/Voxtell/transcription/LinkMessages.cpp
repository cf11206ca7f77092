/*
 * Turns a failed download's error output into a message for the user, and a WebVTT subtitle file
 * into one run of plain text. For errors, the output is split into lines and those marked ERROR
 * are picked out. A check for unsolved site scripts comes first, then an ordered list of text
 * rules, then the last error line itself, and at the end a general message. The subtitle
 * conversion is separate: it filters and cleans the text line by line. Neither half keeps state
 * between calls beyond compiled patterns.
 */
#include "transcription/LinkMessages.h"

#include "core/Localizer.h"

#include <QRegularExpression>
#include <QStringList>

#include <initializer_list>
#include <optional>

namespace voxtell {

namespace {

// The comparison is case-sensitive, so the words must be lower case to match the lower-cased text
// the callers pass.
bool containsAny(const QString& text, std::initializer_list<const char*> words) {
    for (const char* word : words) {
        if (text.contains(QLatin1StringView(word))) return true;
    }
    return false;
}

// Rules 1 to 7 on a lower-cased text; none when no rule matches.
std::optional<LinkError> byRules(const QString& lower, const QString& version) {
    using K = LinkError::Kind;
    // The first matching rule wins, so the order of these tests is part of the result.
    if (containsAny(lower, {"http error 404", "not found"}))
        return LinkError{K::message, L(QStringLiteral("Страница не найдена. Проверьте ссылку."))};
    if (containsAny(lower, {"unsupported url", "no video formats"}))
        return LinkError{K::message, L(QStringLiteral("Этот сайт не поддерживается или ссылка неверная."))};
    // Must stand before the sign-in rule: "private video. sign in if you've been granted access"
    // matches both and should be reported as private.
    if (lower.contains(QLatin1StringView("private video")))
        return LinkError{K::message, L(QStringLiteral("Это закрытое видео, его нельзя скачать."))};
    if (containsAny(lower, {"sign in", "login", "members-only"}))
        return LinkError{
            K::message,
            L(QStringLiteral("Видео доступно только после входа в аккаунт — такое Voxtell скачать не может."))};
    if (containsAny(lower, {"video unavailable", "not available", "removed"}))
        return LinkError{K::message, L(QStringLiteral("Видео недоступно: удалено или заблокировано в вашем регионе."))};
    // The connection texts of the current downloader's transport beside the older urllib ones.
    if (lower.contains(QLatin1StringView("unable to download")) &&
        containsAny(lower, {"urlopen", "timed out", "resolve", "connection refused", "failed to establish",
                            "connection reset", "network is unreachable"}))
        return LinkError{K::message, L(QStringLiteral("Нет соединения с сайтом. Проверьте интернет или VPN."))};
    // An extractor that no longer understands the site asks for the latest version itself.
    if (containsAny(lower, {"403", "unable to extract", "nsig", "signature", "confirm you are on the latest version"}))
        return LinkError{K::needsUpdate, LinkError::updateMessage(version)};
    // No match is not an error here: the caller then falls back to the downloader's own words or
    // the general message.
    return std::nullopt;
}

// The site's scripts could not be solved (a warning), so the formats came out missing (the
// error): the downloader is behind the site.
bool challengesFailed(const QString& lower, const QString& errorsLower) {
    // The warning is sought in the whole output, the consequence only in the ERROR lines; a
    // solving warning alone does not count, since the download may have failed for another reason.
    return containsAny(lower, {"challenge solving failed", "signature solving failed", "nsig extraction failed"}) &&
           containsAny(errorsLower, {"requested format is not available", "no video formats"});
}

}  // namespace

QString LinkError::updateMessage(const QString& downloaderVersion) {
    return L(QStringLiteral("Сайт изменился, и yt-dlp %@ его уже не понимает — нужна версия новее. Поставьте её "
                            "командой «pipx install yt-dlp» (или обновите: «pipx upgrade yt-dlp») и повторите."),
             downloaderVersion.isEmpty() ? L(QStringLiteral("неизвестной версии")) : downloaderVersion);
}

LinkError LinkError::from(QStringView errorOutput, const QString& downloaderVersion) {
    const QStringList lines = errorOutput.toString().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList errorLines;
    for (const QString& line : lines) {
        if (line.contains(QLatin1StringView("ERROR"))) errorLines << line;
    }
    const QString errorsLower = errorLines.join(QLatin1Char('\n')).toLower();
    // Has to run before the rules: "requested format is not available" contains "not available",
    // which they would report as a removed or blocked video.
    if (challengesFailed(errorOutput.toString().toLower(), errorsLower))
        return {Kind::needsUpdate, updateMessage(downloaderVersion)};
    if (!errorLines.isEmpty()) {
        // Once there are ERROR lines, only they are matched, so a "403" in a mere warning cannot
        // decide the message. The whole output is searched only when no line is marked.
        if (auto e = byRules(errorsLower, downloaderVersion)) return *e;
    } else if (auto e = byRules(errorOutput.toString().toLower(), downloaderVersion)) {
        return *e;
    }
    if (!errorLines.isEmpty()) {
        // Taken from the original lines, not the lower-cased copy, so the user sees the text as
        // written: "ERROR: Disk full" becomes "Disk full".
        QString last = errorLines.last();
        last.remove(QStringLiteral("ERROR: "));
        return {Kind::message, last};
    }
    return {Kind::message, L(QStringLiteral("Не удалось скачать видео."))};
}

namespace LinkText {

QString plainTextFromVTT(QStringView vtt) {
    static const QRegularExpression tags(QStringLiteral("<[^>]+>"));
    static const QRegularExpression brackets(QStringLiteral("\\[[^\\]]*\\]"));
    static const QRegularExpression cueNumber(QStringLiteral("^[+-]?[0-9]+$"));
    static const QRegularExpression lineBreaks(QStringLiteral("\\r\\n|[\\n\\r\\x{2028}\\x{2029}\\v\\f\\x{85}]"));
    static const QRegularExpression spaces(QStringLiteral("\\s{2,}"));
    auto trimBlanks = [](QString s) {
        qsizetype a = 0, b = s.size();
        while (a < b && (s[a] == QLatin1Char(' ') || s[a] == QLatin1Char('\t'))) ++a;
        while (b > a && (s[b - 1] == QLatin1Char(' ') || s[b - 1] == QLatin1Char('\t'))) --b;
        return s.mid(a, b - a);
    };
    // A caption number is digits with an optional sign; a digit string too long for 64 bits is
    // kept as text.
    auto isCueNumber = [](const QString& line) {
        if (!cueNumber.match(line).hasMatch()) return false;
        bool ok = false;
        line.toLongLong(&ok);  // fits in 64 bits
        return ok;
    };

    QStringList kept;
    for (const QString& raw : vtt.toString().split(lineBreaks)) {
        const QString line = trimBlanks(raw);
        if (line.isEmpty() || line == QLatin1StringView("WEBVTT") || line.contains(QLatin1StringView("-->")) ||
            line.startsWith(QLatin1StringView("Kind:")) || line.startsWith(QLatin1StringView("Language:")) ||
            line.startsWith(QLatin1StringView("NOTE")) || isCueNumber(line))
            continue;
        QString text = line;
        // Tags go before the entities are decoded, so an escaped "&lt;b&gt;" survives as the
        // visible text "<b>".
        text.remove(tags);
        text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
        text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
        text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
        // Drops bracketed notes such as "[Music]"; a line holding nothing else becomes empty and
        // is skipped below.
        text.remove(brackets);
        text = trimBlanks(text);
        // Compared after cleaning, so a line repeated with different tags still counts as a
        // repeat. Only neighbours are merged: "a", "a", "b", "a" gives "a b a".
        if (text.isEmpty() || (!kept.isEmpty() && kept.last() == text)) continue;
        kept << text;
    }
    return kept.join(QLatin1Char(' ')).replace(spaces, QStringLiteral(" "));
}

}  // namespace LinkText
}  // namespace voxtell
