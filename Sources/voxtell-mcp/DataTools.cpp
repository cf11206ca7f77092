/*
 * Turns a tool name and its JSON arguments into one Russian text for the agent. callDataTool picks
 * the handler by name; the handler reads its arguments leniently, loads the JSON stores it needs,
 * filters the records in file order and formats what is left. A store that cannot be read ends the
 * call with isError set, while a search that finds nothing is an ordinary answer. The tool names
 * stand in dataToolSchemas, isDataTool and callDataTool alike, so a new or renamed tool has to
 * change in all three.
 */
#include "DataTools.h"

#include "TextMatch.h"
#include "ToolSchema.h"

#include <QLocale>
#include <QTimeZone>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <ranges>

namespace voxtell::mcp {

namespace {

// The arguments of one call. A value counts only in its own type (a text as a JSON string, a
// limit as a whole JSON number); anything else, JSON null included, is as if not given, and the
// tool's default applies.
class Arguments {
public:
    // Keeps a reference, not a copy: the JSON object has to outlive this reader.
    explicit Arguments(const QJsonObject& object) : object_(object) {}

    std::optional<QString> text(const char* key) const {
        const QJsonValue v = object_.value(QLatin1String(key));
        if (!v.isString()) return std::nullopt;
        return v.toString();
    }

    // A whole number; below zero counts as 0 and a huge one is cut to what any list can hold.
    qsizetype limit(qsizetype fallback) const {
        const QJsonValue v = object_.value(QStringLiteral("limit"));
        // NaN as the default makes a text or null fail the tests below. 2.5 fails too, since trunc
        // changes it, and so gets the fallback.
        const double d = v.toDouble(std::nan(""));
        if (!v.isDouble() || !std::isfinite(d) || std::trunc(d) != d) return fallback;
        // The clamp comes before the cast, because converting a double beyond the range of
        // qsizetype is undefined. -5 gives 0, 1e300 gives 1,000,000,000.
        return qsizetype(std::clamp(d, 0.0, 1e9));
    }

    // The first ten characters as a day of the local calendar (YYYY-MM-DD); anything else
    // ("yesterday", an impossible day) sets no bound.
    std::optional<QDate> day(const char* key) const {
        const std::optional<QString> value = text(key);
        if (!value) return std::nullopt;
        // Cutting to ten characters lets a full timestamp serve as a day: "2025-03-14T09:30" is
        // read as 2025-03-14.
        const QStringView day = QStringView(*value).left(10);
        // The size test comes first, so the indexing never runs past a short text. The shape is
        // checked by hand because toInt alone would also take a sign, as in "+3".
        const bool shaped = day.size() == 10 && std::ranges::all_of(std::views::iota(0, 10), [&](int i) {
                                return i == 4 || i == 7 ? day[i] == u'-' : day[i] >= u'0' && day[i] <= u'9';
                            });
        // The shape admits days that do not exist: 2025-02-30 gets this far, and QDate then finds
        // it invalid.
        const QDate date = shaped ? QDate(day.left(4).toInt(), day.mid(5, 2).toInt(), day.mid(8, 2).toInt()) : QDate();
        if (!date.isValid()) return std::nullopt;
        return date;
    }

private:
    const QJsonObject& object_;
};

// Takes seconds and drops the started minute: 119 gives "1", 59 gives "0". The clamp keeps a huge
// value within what qint64 can hold.
QString minutesText(double duration) {
    const double minutes = std::trunc(std::clamp(duration, -1e15, 1e15) / 60.0);
    return QString::number(qint64(minutes));
}

// Any speaker other than "me" gets the name of the other side.
QString speakerName(const Meeting& m, const MeetingLine& line) {
    return line.speaker == std::string_view("me") ? m.meName : m.themName;
}

// One row per line of the meeting, such as "[75:30] Name: text". A meeting without lines gives an
// empty string, which getMeeting takes as the sign to show its placeholder.
QString transcript(const Meeting& m) {
    QStringList lines;
    lines.reserve(m.lines.size());
    for (const MeetingLine& line : m.lines)
        lines.append(QLatin1Char('[') + clockText(line.start) + QStringLiteral("] ") + speakerName(m, line) +
                     QStringLiteral(": ") + text(line.text));
    return lines.join(QLatin1Char('\n'));
}

// For failures only. Handlers return an empty result or an unknown id as plain text, with isError
// left false.
ToolText error(QString text) { return {std::move(text), true}; }

// Filters by day and text, and stops at the first `limit` meetings that pass. The cheap date tests
// run before the text search, which has to build a whole transcript.
ToolText listMeetings(const QJsonObject& args, const QString& folder, const QTimeZone& zone) {
    Arguments a(args);
    const std::optional<QDate> fromDay = a.day("from");
    const std::optional<QDate> toDay = a.day("to");
    const QString query = a.text("query").value_or(QString());
    const qsizetype limit = a.limit(30);
    const auto meetings = readMeetings(folder + QStringLiteral("/meetings.json"));
    if (!meetings) return error(meetings.error());

    // Both ends are whole local days: `to` ends at the next local midnight, whatever the day's length.
    const std::optional<qint64> from =
        fromDay ? std::optional(fromDay->startOfDay(zone).toMSecsSinceEpoch()) : std::nullopt;
    // The bound is exclusive: `to` 2025-03-14 becomes the midnight that opens 15 March, so a
    // meeting at 23:59 on the 14th is still in.
    const std::optional<qint64> to =
        toDay ? std::optional(toDay->addDays(1).startOfDay(zone).toMSecsSinceEpoch()) : std::nullopt;
    const TextMatcher matches(query);
    QStringList entries;
    for (const Meeting& m : meetings->records) {
        // Tested before the record is looked at, so a limit of 0 takes none and ends in the "not
        // found" text.
        if (entries.size() >= limit) break;
        // A meeting without a date passes both bounds instead of being dropped.
        if (from && m.date && *m.date < *from) continue;
        if (to && m.date && !(*m.date < *to)) continue;
        // The query is matched against the rendered transcript, so speaker names and clock texts
        // count as well as the spoken words. Testing for an empty query first saves building that
        // text for every meeting.
        if (!query.isEmpty() &&
            !matches(m.title + QLatin1Char(' ') + m.summary.value_or(QString()) + QLatin1Char(' ') + transcript(m)))
            continue;
        // The id leads the entry because get_meeting needs it exactly as written here.
        QString entry = QStringLiteral("- id: ") + m.id + QStringLiteral("\n  ") + m.title + QStringLiteral(" — ") +
                        humanDate(m.date, zone) + QStringLiteral(", ") + minutesText(m.duration) +
                        QStringLiteral(" мин, ") + m.app;
        // Only says that a summary exists; its text comes from get_meeting.
        if (m.summary) entry += QStringLiteral(", есть выжимка");
        entries.append(entry);
    }
    if (entries.isEmpty()) return {QStringLiteral("Встреч не найдено.")};
    return {entries.join(QLatin1Char('\n'))};
}

ToolText getMeeting(const QJsonObject& args, const QString& folder, const QTimeZone& zone) {
    const QString notFound = QStringLiteral("Встреча не найдена.");
    const std::optional<QString> id = Arguments(args).text("id");
    // A missing id, or one that is not a string, gets the same answer as an unknown one, without
    // reading the store.
    if (!id) return {notFound};
    const auto meetings = readMeetings(folder + QStringLiteral("/meetings.json"));
    if (!meetings) return error(meetings.error());
    // The id has to match exactly, and the first record wins if two share one.
    const auto found =
        std::find_if(meetings->records.begin(), meetings->records.end(), [&](const Meeting& m) { return m.id == *id; });
    if (found == meetings->records.end()) return {notFound};
    // Refers into `meetings`, which therefore has to stay alive until the text is built.
    const Meeting& m = *found;
    QString text = QStringLiteral("# ") + m.title + QLatin1Char('\n') + humanDate(m.date, zone) +
                   QStringLiteral(" · ") + minutesText(m.duration) + QStringLiteral(" мин · ") + m.app +
                   QLatin1Char('\n');
    if (m.summary) text += QStringLiteral("\n## Выжимка\n") + *m.summary + QLatin1Char('\n');
    const QString lines = transcript(m);
    text += QStringLiteral("\n## Расшифровка\n") + (lines.isEmpty() ? QStringLiteral("(ещё расшифровывается)") : lines);
    return {text};
}

// Looks at single transcript lines and history entries, not at titles or summaries; those are
// covered by the query of list_meetings.
ToolText search(const QJsonObject& args, const QString& folder, const QTimeZone& zone) {
    Arguments a(args);
    const std::optional<QString> query = a.text("query");
    const qsizetype limit = a.limit(20);
    if (!query || query->isEmpty()) return {QStringLiteral("Пустой запрос.")};
    const auto meetings = readMeetings(folder + QStringLiteral("/meetings.json"));
    if (!meetings) return error(meetings.error());
    const auto history = readHistory(folder + QStringLiteral("/history.json"));
    // Both stores are read before any matching, so one that cannot be read fails the whole search
    // even if the other has hits.
    if (!history) return error(history.error());

    // Meeting lines first, then the history, each in file order; only the first `limit` show.
    bool any = false;
    QStringList hits;
    // Notes a match and tells whether there is room for another. `make` runs only when the hit is
    // kept, so nothing is formatted in vain. With a limit of 2 the first call returns true and the
    // second false, which ends the search.
    const auto take = [&](auto&& make) {
        any = true;
        if (hits.size() < limit) hits.append(make());
        return hits.size() < limit;
    };
    // Starts true so that the history is searched even when no meeting line matched.
    bool more = true;
    const TextMatcher matches(*query);
    for (const Meeting& m : meetings->records) {
        for (const MeetingLine& line : m.lines) {
            if (!matches(line.text)) continue;
            more = take([&] {
                return QStringLiteral("[встреча ") + m.id + QStringLiteral(" «") + m.title + QStringLiteral("», ") +
                       humanDate(m.date, zone) + QStringLiteral(", ") + clockText(line.start) + QStringLiteral("] ") +
                       speakerName(m, line) + QStringLiteral(": ") + text(line.text);
            });
            // Leaves the inner loop only; the same test after it leaves the outer one.
            if (!more) break;
        }
        if (!more) break;
    }
    // `more` is part of the condition: once meeting lines have filled the limit, the history is
    // not searched at all.
    for (qsizetype i = 0; more && i < history->records.size(); ++i) {
        const HistoryEntry& entry = history->records[i];
        if (!matches(entry.text)) continue;
        more = take([&] {
            // Everything that is not a note is labelled a dictation here, whatever its source
            // says; recentDictations is stricter.
            const QString kind =
                entry.source == std::string_view("note") ? QStringLiteral("заметка") : QStringLiteral("диктовка");
            return QLatin1Char('[') + kind + QStringLiteral(", ") + humanDate(entry.date, zone) + QStringLiteral("] ") +
                   text(entry.text);
        });
    }
    // Asks `any` and not `hits`, because with a limit of 0 a match exists although nothing was
    // collected.
    if (!any) return {QStringLiteral("Ничего не найдено.")};
    return {hits.join(QStringLiteral("\n\n"))};
}

// The entries `keep` takes, newest first, the first `limit` of them. An entry without a text (a
// dictation the application keeps until a speech model can recognise it) is none of them.
template <typename Keep>
ToolText historyList(const QString& folder, const QTimeZone& zone, qsizetype limit, const QString& none, Keep keep) {
    // Shared by listNotes and recentDictations, which differ in `keep` and in the text `none` for
    // an empty result.
    const auto history = readHistory(folder + QStringLiteral("/history.json"));
    if (!history) return error(history.error());
    QStringList lines;
    for (const HistoryEntry& entry : history->records) {
        if (lines.size() >= limit) break;
        if (!entry.text.empty() && keep(entry))
            lines.append(QStringLiteral("- ") + humanDate(entry.date, zone) + QStringLiteral(": ") + text(entry.text));
    }
    if (lines.isEmpty()) return {none};
    return {lines.join(QLatin1Char('\n'))};
}

// Unlike listMeetings, this hands an empty query to the matcher too. The lambda may capture locals
// by reference, since historyList is done with it before it returns.
ToolText listNotes(const QJsonObject& args, const QString& folder, const QTimeZone& zone) {
    Arguments a(args);
    const QString query = a.text("query").value_or(QString());
    const qsizetype limit = a.limit(30);
    const TextMatcher matches(query);
    return historyList(folder, zone, limit, QStringLiteral("Заметок нет."),
                       [&](const HistoryEntry& e) { return e.source == std::string_view("note") && matches(e.text); });
}

// An entry without a source counts as a dictation; one with a source other than "dictation" is
// left out.
ToolText recentDictations(const QJsonObject& args, const QString& folder, const QTimeZone& zone) {
    const qsizetype limit = Arguments(args).limit(20);
    return historyList(folder, zone, limit, QStringLiteral("Диктовок нет."),
                       [](const HistoryEntry& e) { return !e.source || *e.source == std::string_view("dictation"); });
}

}  // namespace

// The default limits named in these descriptions are only text. The working values are the numbers
// passed to limit() in the handlers, so the two have to change together.
QJsonArray dataToolSchemas() {
    return {
        toolSchema("list_meetings",
               "Список записанных встреч (созвонов) в Voxtell: id, название, дата, длительность, приложение, есть ли "
               "выжимка. Можно отфильтровать по датам и тексту.",
               {{QStringLiteral("from"), toolProperty("string", "Начальная дата YYYY-MM-DD (включительно)")},
                {QStringLiteral("to"), toolProperty("string", "Конечная дата YYYY-MM-DD (включительно)")},
                {QStringLiteral("query"),
                 toolProperty("string", "Слово или фраза для поиска в названии, выжимке и расшифровке")},
                {QStringLiteral("limit"), toolProperty("integer", "Максимум встреч (по умолчанию 30)")}}),
        toolSchema("get_meeting",
               "Полная информация о встрече: выжимка (если есть) и расшифровка с таймкодами и говорящими.",
               {{QStringLiteral("id"), toolProperty("string", "id из list_meetings")}}, {QStringLiteral("id")}),
        toolSchema("search", "Поиск по всем встречам, заметкам и диктовкам Voxtell. Возвращает совпадения с контекстом.",
               {{QStringLiteral("query"), toolProperty("string")},
                {QStringLiteral("limit"), toolProperty("integer", "По умолчанию 20")}},
               {QStringLiteral("query")}),
        toolSchema("list_notes", "Голосовые заметки пользователя (новые сверху).",
               {{QStringLiteral("query"), toolProperty("string")},
                {QStringLiteral("limit"), toolProperty("integer", "По умолчанию 30")}}),
        toolSchema("recent_dictations", "Последние диктовки (текст, который пользователь надиктовал в разные приложения).",
               {{QStringLiteral("limit"), toolProperty("integer", "По умолчанию 20")}}),
    };
}

bool isDataTool(const QString& name) {
    static const QStringList names{QStringLiteral("list_meetings"), QStringLiteral("get_meeting"),
                                   QStringLiteral("search"), QStringLiteral("list_notes"),
                                   QStringLiteral("recent_dictations")};
    return names.contains(name);
}

// The last line is reached only by a name that isDataTool would refuse.
ToolText callDataTool(const QString& name, const QJsonObject& arguments, const QString& folder, const QTimeZone& zone) {
    if (name == QStringLiteral("list_meetings")) return listMeetings(arguments, folder, zone);
    if (name == QStringLiteral("get_meeting")) return getMeeting(arguments, folder, zone);
    if (name == QStringLiteral("search")) return search(arguments, folder, zone);
    if (name == QStringLiteral("list_notes")) return listNotes(arguments, folder, zone);
    if (name == QStringLiteral("recent_dictations")) return recentDictations(arguments, folder, zone);
    return error(QStringLiteral("Неизвестный инструмент."));
}

// The locale is fixed to Russian, whatever the system uses, to fit the Russian text around the
// date.
QString humanDate(const std::optional<qint64>& msecs, const QTimeZone& zone) {
    if (!msecs) return {};
    static const QLocale russian(QLocale::Russian, QLocale::Russia);
    return russian.toString(QDateTime::fromMSecsSinceEpoch(*msecs, zone), QStringLiteral("d MMMM yyyy, HH:mm"));
}

QString clockText(double seconds) {
    // A value that is not finite counts as 0. The fraction goes before the sign is taken, so -0.5
    // shows as "0:00" and not "-0:00".
    const qint64 whole = qint64(std::trunc(std::isfinite(seconds) ? std::clamp(seconds, -1e15, 1e15) : 0.0));
    const qint64 sign = whole < 0 ? -1 : 1;
    // The sign is split off so that it appears once: -75 becomes 75 and then "-1:15". Dividing -75
    // directly would put a minus on the seconds as well.
    const qint64 magnitude = whole * sign;
    return (sign < 0 ? QStringLiteral("-") : QString()) + QString::number(magnitude / 60) + QLatin1Char(':') +
           QStringLiteral("%1").arg(magnitude % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace voxtell::mcp
