/*
 * Turns yt-dlp's JSON, WebVTT subtitles, ffmpeg's messages and tool arguments into the texts and
 * numbers of the video tools, without reading files or running programs itself. Video metadata
 * goes through keepFieldsRead() first, because chooseSubtitles() and videoHeader() read its
 * reduced form. Subtitles pass from parseVtt() to subtitleSection(), which filters the cues and
 * has cueLines() group them. A search goes from searchRequest() through asked() to searchAnswer().
 * Times are read by seconds(), bounded by clampTime() and printed by stamp(). Only compiled
 * regular expressions are kept between calls.
 */
#include "VideoText.h"

#include "Stores.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace voxtell::mcp {

namespace {

QString trimBlanks(const QString& text) {
    qsizetype from = 0, to = text.size();
    while (from < to && (text[from] == u' ' || text[from] == u'\t')) ++from;
    while (to > from && (text[to - 1] == u' ' || text[to - 1] == u'\t')) --to;
    return text.mid(from, to - from);
}

// A JSON number that is a whole number.
std::optional<double> integer(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const double d = value.toDouble();
    // The value stays a double, so callers can clamp it before they cast it to an integer type:
    // 5.0 passes, 5.5 and the string "5" do not.
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    return d;
}

std::optional<double> number(const QJsonValue& value) {
    if (!value.isDouble() || !std::isfinite(value.toDouble())) return std::nullopt;
    return value.toDouble();
}

QString textOr(const QJsonValue& value, const QString& fallback) {
    return value.isString() ? value.toString() : fallback;
}

}  // namespace

// NaN and both infinities become 0. They are tested first because std::clamp would hand NaN on,
// and the integer cast in stamp() is undefined for it.
double clampTime(double seconds) { return std::isfinite(seconds) ? std::clamp(seconds, 0.0, kMaxSeconds) : 0; }

QString stamp(double seconds) {
    // Fractions are cut off, not rounded: 59.9 gives "0:59", 75 gives "1:15" and 3725 gives
    // "1:02:05".
    const qint64 s = qint64(clampTime(seconds));
    if (s < 3600) return QString::asprintf("%lld:%02lld", s / 60, s % 60);
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
}

// Accepts a JSON number of seconds or a text such as "90", "1:30" or "1:02:03,5". The result may
// be negative or very large; callers that need a bounded time pass it through clampTime().
std::optional<double> seconds(const QJsonValue& value) {
    if (value.isDouble()) return number(value);
    if (!value.isString()) return std::nullopt;
    const QString text = trimBlanks(value.toString());
    static const QRegularExpression decimal(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    bool any = false;
    double total = 0;
    for (QString piece : text.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        piece.replace(QLatin1Char(','), QLatin1Char('.'));
        if (!decimal.match(piece).hasMatch()) return std::nullopt;
        // Each further piece moves the total up by a factor of 60: "1:02:03,5" goes 1, 62, 3723.5.
        total = total * 60 + QLocale::c().toDouble(piece);
        any = true;
    }
    // A text that is empty or holds only colons has no pieces and is no time, rather than 0.
    if (!any || !std::isfinite(total)) return std::nullopt;
    return total;
}

// Gives either an address or an error text, with the other one left empty. The bare id is tried
// before the link, and a link is returned as the user wrote it apart from blanks at its ends and
// an added scheme.
VideoAddress videoAddress(const QJsonObject& arguments, const QString& watchBase) {
    const QJsonValue url = arguments.value(QStringLiteral("url"));
    const QString text = url.isString() ? trimBlanks(url.toString()) : QString();
    if (text.isEmpty()) return {{}, QStringLiteral("Не указан url.")};
    // Anchored at the very end: "$" would also match before a final line break.
    static const QRegularExpression id(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{11}")));
    if (id.match(text).hasMatch()) return {watchBase + QStringLiteral("/watch?v=") + text, {}};

    const QString refusal = QStringLiteral("url должен быть ссылкой http(s):// или id ролика из 11 символов.");
    QString link = text;
    // A bare host ("youtu.be/…", "www.youtube.com/watch?v=…") is a web address.
    static const QRegularExpression bareHost(
        QStringLiteral("^[A-Za-z0-9][A-Za-z0-9-]*(\\.[A-Za-z0-9-]+)+(:[0-9]{1,5})?([/?#]|$)"));
    // Without a scheme QUrl would find no host in "youtu.be/x" and the link would be refused
    // below. The pattern wants a dot in the host, so a single word is not turned into an address.
    if (!link.contains(QStringLiteral("://")) && bareHost.match(link).hasMatch())
        link.prepend(QStringLiteral("https://"));
    const QUrl parsed(link, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    const bool blank =
        std::ranges::any_of(link, [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; });
    if (!parsed.isValid() || (scheme != u"http" && scheme != u"https") || parsed.host().isEmpty() || blank)
        return {{}, refusal};
    return {link, {}};
}

// A surrogate pair counts once and a lone surrogate counts as one character: "a😀" has size 3 but
// count 2. leftCharacters() steps by the same rule, so the two can be used together for limits.
qsizetype characterCount(const QString& text) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (!text[i].isLowSurrogate() || i == 0 || !text[i - 1].isHighSurrogate()) ++count;
    return count;
}

// Cuts only between characters, so a surrogate pair is never split; a text with fewer characters
// than count comes back whole.
QString leftCharacters(const QString& text, qsizetype count) {
    qsizetype i = 0;
    for (qsizetype n = 0; i < text.size() && n < count; ++n)
        i += text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
    return text.left(i);
}

// Splits the source into blocks at blank lines and makes at most one cue from each. A block
// without a timing line, such as the header, or with an unreadable start time is skipped, and so
// is a cue with the same text as the one added before it.
std::vector<Cue> parseVtt(const QString& source, bool automatic) {
    QString text = source;
    // "\r\n" has to go first: replacing the single "\r" first would turn each line end into two
    // and break every block apart.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    std::vector<Cue> cues;
    QString lastAdded;
    for (const QString& block : text.split(QStringLiteral("\n\n"))) {
        const QStringList lines = block.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const auto timing =
            std::ranges::find_if(lines, [](const QString& l) { return l.contains(QStringLiteral("-->")); });
        if (timing == lines.end()) continue;
        const std::optional<double> start = seconds(timing->section(QStringLiteral(" --> "), 0, 0));
        if (!start) continue;
        QStringList texts;
        // Lines above the timing line, such as a cue's identifier, are not part of its text.
        for (auto line = timing + 1; line != lines.end(); ++line) {
            const QString clean = trimBlanks(QString(*line).remove(tag));
            if (!clean.isEmpty()) texts.append(clean);
        }
        // Automatic captions roll: a cue repeats the line before and adds a new one below. Cues
        // "a", "a / b" and "b" give "a", "b" and then a repeat that is dropped below.
        const QString cue = texts.isEmpty() ? QString() : automatic ? texts.last() : texts.join(QLatin1Char(' '));
        if (cue.isEmpty() || cue == lastAdded) continue;
        lastAdded = cue;
        QString shown = cue;
        // "&amp;" is decoded last, so that "&amp;lt;" ends as the text "&lt;" and not as "<". Tags
        // were removed earlier, so a decoded "<" is not taken for the start of one.
        shown.replace(QStringLiteral("&gt;"), QStringLiteral(">"))
            .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
            .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        cues.push_back({*start, shown});
    }
    return cues;
}

QStringList cueLines(const std::vector<Cue>& cues) {
    QStringList lines;
    for (std::size_t i = 0; i < cues.size();) {
        const double first = cues[i].start;
        QStringList texts;
        // A line takes the cues that start less than 10 seconds after its first one, and the next
        // line counts from its own first cue: starts 0, 9, 12 and 21 give lines stamped 0:00 and
        // 0:12.
        for (; i < cues.size() && cues[i].start < first + 10; ++i) texts.append(cues[i].text);
        lines.append(QLatin1Char('[') + stamp(first) + QStringLiteral("] ") + texts.join(QLatin1Char(' ')));
    }
    return lines;
}

// Reduces the full metadata to what the functions below read, dropping values of the wrong type.
// It is meant to run once: "formats" is not kept and the subtitle objects become arrays, so a
// second pass would reset max_height to 0 and lose the languages.
QJsonObject keepFieldsRead(const QJsonObject& metadata) {
    QJsonObject kept;
    for (const char* key : {"title", "channel", "upload_date", "webpage_url", "language"})
        if (metadata.value(QLatin1String(key)).isString())
            kept.insert(QLatin1String(key), metadata.value(QLatin1String(key)));
    if (metadata.value(QStringLiteral("channel_is_verified")).isBool())
        kept.insert(QStringLiteral("channel_is_verified"), metadata.value(QStringLiteral("channel_is_verified")));
    if (const std::optional<double> d = number(metadata.value(QStringLiteral("duration"))))
        kept.insert(QStringLiteral("duration"), *d);
    // One more character than is shown tells whether the description goes on.
    if (metadata.value(QStringLiteral("description")).isString())
        kept.insert(QStringLiteral("description"),
                    leftCharacters(metadata.value(QStringLiteral("description")).toString(), 601));
    double height = 0;
    for (const QJsonValue& format : metadata.value(QStringLiteral("formats")).toArray())
        if (const std::optional<double> h = integer(format.toObject().value(QStringLiteral("height"))))
            height = std::max(height, *h);
    kept.insert(QStringLiteral("max_height"), height);
    QJsonArray chapters;
    for (const QJsonValue& chapter : metadata.value(QStringLiteral("chapters")).toArray()) {
        if (!chapter.isObject()) continue;
        const QJsonObject c = chapter.toObject();
        chapters.append(
            QJsonObject{{QStringLiteral("start_time"), number(c.value(QStringLiteral("start_time"))).value_or(0)},
                        {QStringLiteral("title"), textOr(c.value(QStringLiteral("title")), {})}});
    }
    if (!chapters.isEmpty()) kept.insert(QStringLiteral("chapters"), chapters);
    // Only the language keys are kept, as an array, which is the shape chooseSubtitles() reads.
    for (const char* key : {"subtitles", "automatic_captions"})
        if (metadata.value(QLatin1String(key)).isObject())
            kept.insert(QLatin1String(key),
                        QJsonArray::fromStringList(metadata.value(QLatin1String(key)).toObject().keys()));
    return kept;
}

// Expects the metadata from keepFieldsRead(). A requested language is the only candidate, with no
// fallback to English; otherwise the video's own language is tried and then "en". Nothing is
// returned when no track fits.
std::optional<SubtitleChoice> chooseSubtitles(const QJsonObject& metadata, const QJsonValue& lang) {
    const QStringList candidates =
        lang.isString() ? QStringList{lang.toString()}
                        : QStringList{textOr(metadata.value(QStringLiteral("language")), QStringLiteral("en")),
                                      QStringLiteral("en")};
    QStringList own, automatic;
    for (const QJsonValue& key : metadata.value(QStringLiteral("subtitles")).toArray()) own.append(key.toString());
    for (const QJsonValue& key : metadata.value(QStringLiteral("automatic_captions")).toArray())
        automatic.append(key.toString());
    // The video's own subtitles win over automatic ones for every candidate: with language "ru",
    // own "en" and automatic "ru", the own "en" is chosen. The hyphen in the prefix test lets "en"
    // match "en-GB" but not a longer code that merely begins with "en".
    for (const QString& c : candidates)
        for (const QString& key : own)
            if (key == c || key.startsWith(c + QLatin1Char('-'))) return SubtitleChoice{key, false};
    for (const QString& c : candidates) {
        // The "-orig" track is preferred to the plain one of the same language.
        if (automatic.contains(c + QStringLiteral("-orig"))) return SubtitleChoice{c + QStringLiteral("-orig"), true};
        if (automatic.contains(c)) return SubtitleChoice{c, true};
    }
    return std::nullopt;
}

QString videoHeader(const QJsonObject& metadata, const QString& address) {
    const QJsonValue date = metadata.value(QStringLiteral("upload_date"));
    QString day = QStringLiteral("?");
    if (date.isString()) {
        const QString d = date.toString();
        // Eight characters are split as year, month and day, "20240131" to "2024-01-31"; a text of
        // another length is shown unchanged.
        day = d.size() == 8 ? d.left(4) + u'-' + d.mid(4, 2) + u'-' + d.right(2) : d;
    }
    QString text = QStringLiteral("# ") + textOr(metadata.value(QStringLiteral("title")), {}) +
                   QStringLiteral("\nКанал: ") +
                   textOr(metadata.value(QStringLiteral("channel")), QStringLiteral("?")) +
                   (metadata.value(QStringLiteral("channel_is_verified")).toBool() ? QStringLiteral(" ✓") : QString()) +
                   QStringLiteral(" · ") + day + QStringLiteral(" · ") +
                   stamp(metadata.value(QStringLiteral("duration")).toDouble(0)) + QStringLiteral(" · до ") +
                   QString::number(qint64(metadata.value(QStringLiteral("max_height")).toDouble(0))) +
                   QStringLiteral("p\nСсылка: ") + textOr(metadata.value(QStringLiteral("webpage_url")), address) +
                   QLatin1Char('\n');
    const QJsonArray chapters = metadata.value(QStringLiteral("chapters")).toArray();
    if (!chapters.isEmpty()) {
        QStringList lines;
        for (const QJsonValue& chapter : chapters)
            lines.append(QLatin1Char('[') + stamp(chapter[QStringLiteral("start_time")].toDouble(0)) +
                         QStringLiteral("] ") + chapter[QStringLiteral("title")].toString());
        text += QStringLiteral("\n## Главы\n") + lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    }
    const QString description = metadata.value(QStringLiteral("description")).toString();
    if (!description.isEmpty())
        text += QStringLiteral("\n## Описание\n") + leftCharacters(description, 600) +
                (characterCount(description) > 600 ? QStringLiteral("…") : QString()) + QLatin1Char('\n');
    return text;
}

QString subtitleSection(const std::vector<Cue>& cues, const SubtitleChoice& choice, const QJsonValue& from,
                        const QJsonValue& to) {
    // A bound that is absent or unreadable leaves that side open.
    const std::optional<double> first = seconds(from), last = seconds(to);
    std::vector<Cue> kept;
    // The start is loosened by one second, so from "1:00" keeps a cue that began at 59.2.
    // Filtering comes before grouping, so the first line's stamp is that of the first cue kept.
    for (const Cue& cue : cues)
        if ((!first || cue.start >= *first - 1) && (!last || cue.start <= *last)) kept.push_back(cue);
    QString text = cueLines(kept).join(QLatin1Char('\n'));
    constexpr qsizetype kMaxCharacters = 60'000;
    // The limit applies to the cue text alone; the notice and the heading come on top of it.
    if (characterCount(text) > kMaxCharacters)
        text =
            leftCharacters(text, kMaxCharacters) + QStringLiteral("\n…(текст обрезан — запроси отрезок через from/to)");
    return QStringLiteral("\n## Текст (") +
           (choice.automatic ? QStringLiteral("автосубтитры") : QStringLiteral("субтитры")) + QStringLiteral(", ") +
           choice.key + QStringLiteral(")\n") + text;
}

// The filters are applied to the results after the search, so more are requested when one is set:
// a limit of 10 asks for 30, and a limit of 20 for 40 instead of 60.
int SearchRequest::asked() const { return maxMinutes || verifiedOnly ? std::min(3 * limit, 40) : limit; }

// On failure it writes a message for the user through error, which must not be null; on success
// error is left untouched. A limit or max_minutes of the wrong type is ignored, not reported.
std::optional<SearchRequest> searchRequest(const QJsonObject& arguments, QString* error) {
    const QJsonValue query = arguments.value(QStringLiteral("query"));
    if (!query.isString() || query.toString().isEmpty()) {
        *error = QStringLiteral("Пустой запрос.");
        return std::nullopt;
    }
    SearchRequest request;
    request.query = query.toString();
    // Clamped while still a double, so a huge number cannot overflow the cast: 0 becomes 1 and
    // 1e300 becomes 20. A value such as 2.5 leaves the default limit.
    if (const std::optional<double> limit = integer(arguments.value(QStringLiteral("limit"))))
        request.limit = int(std::clamp(*limit, 1.0, 20.0));
    request.maxMinutes = number(arguments.value(QStringLiteral("max_minutes")));
    request.verifiedOnly = arguments.value(QStringLiteral("verified_only")).toBool(false);
    return request;
}

QString viewCount(const QJsonValue& views) {
    const std::optional<double> n = integer(views);
    if (!n) return QStringLiteral("?");
    // Millions keep one decimal and thousands are cut to whole ones: 1540000 gives "1.5 млн",
    // 15999 gives "15 тыс.".
    if (*n >= 1e6) return QString::number(*n / 1e6, 'f', 1) + QStringLiteral(" млн");
    if (*n >= 1e3) return QString::number(qint64(*n / 1e3)) + QStringLiteral(" тыс.");
    return QString::number(qint64(*n));
}

QString searchAnswer(const SearchRequest& request, const QByteArray& ytDlpOutput) {
    // Output that is not valid JSON parses to an empty document and so ends in the same answer as
    // a search without results.
    const QJsonArray entries = QJsonDocument::fromJson(ytDlpOutput).object().value(QStringLiteral("entries")).toArray();
    QStringList blocks;
    for (const QJsonValue& value : entries) {
        // Counts the entries accepted, not those looked at, so filtered ones do not use up the
        // limit.
        if (blocks.size() >= request.limit) break;
        if (!value.isObject()) continue;
        const QJsonObject e = value.toObject();
        const double duration = number(e.value(QStringLiteral("duration"))).value_or(0);
        const bool verified = e.value(QStringLiteral("channel_is_verified")).toBool(false);
        // An unknown duration counts as 0, so it passes this filter and is shown as 0:00. A video
        // of exactly the maximum length is kept.
        if (request.maxMinutes && duration > *request.maxMinutes * 60) continue;
        if (request.verifiedOnly && !verified) continue;
        blocks.append(
            QStringLiteral("- id: ") + textOr(e.value(QStringLiteral("id")), {}) + QStringLiteral("\n  «") +
            textOr(e.value(QStringLiteral("title")), {}) + QStringLiteral("»\n  канал: ") +
            textOr(e.value(QStringLiteral("channel")), QStringLiteral("?")) +
            (verified ? QStringLiteral(" ✓") : QString()) + QStringLiteral(" · ") + stamp(duration) +
            QStringLiteral(" · ") + viewCount(e.value(QStringLiteral("view_count"))) + QStringLiteral(" просмотров") +
            (e.value(QStringLiteral("live_status")) == QStringLiteral("was_live") ? QStringLiteral(" · трансляция")
                                                                                  : QString()));
    }
    return blocks.isEmpty() ? QStringLiteral("Ничего не найдено.") : blocks.join(QLatin1Char('\n'));
}

// Keeps the order and any repeats of the "at" list. Unreadable entries are skipped and do not
// count towards the 12; an absent list gives no moments.
std::vector<double> frameMoments(const QJsonObject& arguments) {
    std::vector<double> times;
    for (const QJsonValue& at : arguments.value(QStringLiteral("at")).toArray()) {
        if (times.size() == 12) break;
        if (const std::optional<double> t = seconds(at)) times.push_back(clampTime(*t));
    }
    return times;
}

// A missing or fractional count means 6, while a whole number out of range is moved to the nearest
// bound: 0 gives 1 and 30 gives 12.
int frameCount(const QJsonValue& count) {
    const std::optional<double> n = integer(count);
    return n ? int(std::clamp(*n, 1.0, 12.0)) : 6;
}

// Divides the span into equal parts and takes the middle of each, so neither edge is used: 0 to 60
// with 3 frames gives 10, 30 and 50.
std::vector<double> spanMoments(double start, double end, int count) {
    start = clampTime(start);
    end = clampTime(end);
    // An end at or before the start still leaves a tenth of a second, so the moments remain
    // distinct and in rising order.
    const double span = std::max(end - start, 0.1);
    std::vector<double> times;
    for (int i = 0; i < count; ++i) times.push_back(start + span * (i + 0.5) / count);
    return times;
}

QString safeName(const QString& text) {
    // A lone surrogate has no UTF-8 form, so the file's name on disk would not be the one told
    // (and the expressions below match nothing in such a text).
    QString name = madeValid(text);
    // Control characters too: a NUL would cut the name short where the system takes it, so that
    // the clip landed on a name the agent never gave (".env" for "env\0…"). And the byte-order
    // mark, which a reader of the name as UTF-8 drops where it starts.
    static const QRegularExpression unsafe(
        QStringLiteral("[/\\\\:*?\"<>|\\x{0}-\\x{1f}\\x{7f}-\\x{9f}\\x{feff}]"));
    static const QRegularExpression space(QStringLiteral("\\s+"));
    // Blanks are merged after the replacement, so those it adds are merged too: "a/b: c" becomes
    // "a b c".
    name.replace(unsafe, QStringLiteral(" ")).replace(space, QStringLiteral(" "));
    return leftCharacters(trimBlanks(name), 60);
}

QString clipStem(const QString& base, double start, double end) {
    // Colons are among the characters safeName() removes, so the stamps get hyphens instead: 75 to
    // 130 seconds gives " [1-15-2-10]" after the base.
    return base + QStringLiteral(" [") + stamp(start).replace(QLatin1Char(':'), QLatin1Char('-')) + QLatin1Char('-') +
           stamp(end).replace(QLatin1Char(':'), QLatin1Char('-')) + QLatin1Char(']');
}

// Describes the first line that mentions a video stream: "Stream #0:0: Video: h264 (High),
// yuv420p, 1920x1080" gives "h264 1920x1080". The result is empty when there is no such line.
QString probeSummary(const QString& ffmpegErrorOutput) {
    for (const QString& line : ffmpegErrorOutput.split(QLatin1Char('\n'))) {
        if (!line.contains(QStringLiteral("Video:"))) continue;
        const QString after = line.split(QStringLiteral("Video: ")).last();
        QString codec = after.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
        while (codec.startsWith(u',')) codec.remove(0, 1);
        while (codec.endsWith(u',')) codec.chop(1);
        // At least three digits before the "x" keep a codec tag such as 0x31637661 from being
        // taken for a frame size.
        static const QRegularExpression size(QStringLiteral("[0-9]{3,5}x[0-9]{3,5}"));
        // With no size found captured() is empty, and trimmed() removes the blank left after the
        // codec.
        return (codec + QLatin1Char(' ') + size.match(line).captured()).trimmed();
    }
    return {};
}

}  // namespace voxtell::mcp
