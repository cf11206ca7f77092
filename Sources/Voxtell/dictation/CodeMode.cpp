/*
 * Shapes dictated text for code editors and terminals. The whole path is in apply: spoken naming
 * styles are carried out first, then the spoken words of given identifiers become the identifiers
 * themselves, and last a short phrase loses its full stop. It takes a list such as identifiers()
 * returns, and both split names with words(), so the parts that make a name compound are also the
 * ones looked for in speech. Between calls only constant tables and compiled patterns remain.
 */
#include "CodeMode.h"

#include "SmartDictionary.h"
#include "TextRules.h"
#include "core/AppIdentity.h"
#include "core/Preferences.h"

#include <QRegularExpression>
#include <QSet>

namespace voxtell::CodeMode {

bool isAuto(const Preferences& prefs) { return prefs.boolValue(QStringLiteral("codeAuto"), true); }

bool isCodeApp(const std::optional<QString>& appID) {
    if (!appID) return false;
    // Application ids of code editors: desktop-file ids and X11 window classes as Linux reports
    // them. Every terminal counts too (one list of terminals, shared with text insertion).
    static const QSet<QString> editors = {
        "code",
        "code-oss",
        "code-insiders",
        "com.visualstudio.code",
        "codium",
        "com.vscodium.codium",
        "vscodium",
        "cursor",
        "windsurf",
        "dev.zed.zed",
        "zed",
        "sublime_text",
        "com.sublimetext.three",
        "org.kde.kate",
        "kate",
        "emacs",
        "gvim",
        "neovide",
        "lapce",
        "dev.lapce.lapce",
        "com.google.androidstudio",
        "jetbrains-studio",
    };
    // The entries and prefixes here are lower case, so the id is lowered before the comparison; an
    // entry added with a capital would never match.
    const QString id = appID->toLower();
    return editors.contains(id) || AppIdentity::isTerminal(id) || id.startsWith(QLatin1String("com.jetbrains.")) ||
           id.startsWith(QLatin1String("jetbrains-")) || id.startsWith(QLatin1String("com.google.android.studio"));
}

QStringList words(const QString& identifier) {
    QStringList out;
    QString current;
    auto flush = [&] {
        if (!current.isEmpty()) out << current.toLower();
        current.clear();
    };
    for (qsizetype i = 0; i < identifier.size(); ++i) {
        const QChar c = identifier.at(i);
        if (c == QLatin1Char('_') || c == QLatin1Char('-')) {
            flush();
            continue;
        }
        if (c.isUpper() && !current.isEmpty() && i > 0) {
            const QChar prev = identifier.at(i - 1);
            const bool nextLower = i + 1 < identifier.size() && identifier.at(i + 1).isLower();
            // A capital after a lower-case letter or digit starts a word, and so does the last
            // capital of a run when a lower-case letter follows: parseHTTPResponse gives parse,
            // http, response, and utf8Name gives utf8, name.
            if (prev.isLower() || prev.isNumber() || (prev.isUpper() && nextLower)) flush();
        }
        current.append(c);
    }
    flush();
    return out;
}

QStringList identifiers(const QString& text, int limit) {
    // Takes 4 to 49 characters; a longer run is cut at 49 and its rest is searched as a further
    // candidate.
    thread_local const QRegularExpression candidate =
        TextRules::pattern(QStringLiteral("[A-Za-z_][A-Za-z0-9_]{3,48}"), false);
    QStringList out;
    QSet<QString> seen;
    if (limit <= 0) return out;
    for (auto it = candidate.globalMatch(text); it.hasNext();) {
        const QString c = it.next().captured(0);
        // Names of one word, such as name or __init__, are left out. Repeats are found with case,
        // so userName and UserName both stay.
        if (seen.contains(c) || words(c).size() < 2) continue;
        seen.insert(c);
        out << c;
        if (out.size() >= limit) break;
    }
    return out;
}

QString format(const QStringList& input, Style style) {
    QStringList ws;
    for (const QString& w : input)
        if (!w.isEmpty()) ws << w.toLower();
    // The camel style takes the first word unconditionally, so an empty list has to end here.
    if (ws.isEmpty()) return {};
    auto capital = [](const QString& w) { return TextRules::capitalizedFirst(w); };
    QString out;
    switch (style) {
    case Style::camel:
        out = ws.first();
        for (qsizetype i = 1; i < ws.size(); ++i) out += capital(ws[i]);
        return out;
    case Style::pascal:
        for (const QString& w : ws) out += capital(w);
        return out;
    case Style::snake: return ws.join(QLatin1Char('_'));
    case Style::constant: return ws.join(QLatin1Char('_')).toUpper();
    case Style::kebab: return ws.join(QLatin1Char('-'));
    }
    return out;
}

QString applyStyleCommands(const QString& input) {
    static const std::pair<const char*, Style> commands[] = {
        {"(?:кэмел|кемел|камел|кэмэл|camel)[ -]?(?:кейс|кэйс|case)", Style::camel},
        {"(?:паскаль|паскал|pascal)[ -]?(?:кейс|кэйс|case)", Style::pascal},
        {"(?:снейк|снэйк|снек|snake)[ -]?(?:кейс|кэйс|case)", Style::snake},
        {"(?:кебаб|кэбаб|kebab)[ -]?(?:кейс|кэйс|case)", Style::kebab},
        {"(?:констант(?:а|у|ой|ы)|constant(?:[ -]?case)?|капсом)", Style::constant},
    };
    thread_local const QList<QRegularExpression> patterns = [] {
        QList<QRegularExpression> list;
        // After the command come one to six words of Latin letters or digits; a Cyrillic word ends
        // the phrase, and a seventh word stays as it was.
        for (const auto& [command, style] : commands)
            list << TextRules::pattern(QStringLiteral("(?i)") + QString::fromUtf8(command) +
                                           QStringLiteral("[\\s,:]+((?:[A-Za-z0-9]+[\\s,]*){1,6})"),
                                       false);
        return list;
    }();
    QString text = input;
    for (qsizetype row = 0; row < patterns.size(); ++row) {
        const QRegularExpression& re = patterns[row];
        // An invalid pattern keeps its place in the list, because the row also picks the style
        // from the commands table.
        if (!re.isValid()) continue;
        // Each replacement is shorter than what it replaces, so the loop ends.
        for (auto m = re.match(text); m.hasMatch(); m = re.match(text)) {
            const QString phrase = m.captured(1);
            QString trailing;
            // The match swallows the separators after the last word, so one is put back: "snake
            // case user id равно" becomes "user_id равно", not "user_idравно".
            if (phrase.endsWith(QLatin1Char(' ')) || phrase.endsWith(QLatin1Char(','))) trailing = phrase.right(1);
            static const QRegularExpression separators(QStringLiteral("[ ,]"));
            const QStringList ws = phrase.split(separators, Qt::SkipEmptyParts);
            text.replace(m.capturedStart(), m.capturedLength(), format(ws, commands[row].second) + trailing);
        }
    }
    return text;
}

QString apply(const QString& text, const QStringList& ids) {
    QString result = applyStyleCommands(text);
    if (!ids.isEmpty()) {
        QList<SmartDictionary::Term> spoken;
        spoken.reserve(ids.size());
        // Each identifier is looked for by its words joined with spaces: "get user name" stands
        // for getUserName.
        for (const QString& id : ids)
            if (auto t = SmartDictionary::term(words(id).join(QLatin1Char(' ')), id)) spoken << *t;
        result = SmartDictionary::apply(result, spoken, 2);
    }
    const QString trimmed = TextRules::trimmed(result, u" \t");
    const qsizetype wordCount = trimmed.split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
    // Only a lone full stop at the end of fewer than 13 words goes: "git status." loses it, while
    // "open main.cpp." has two and stays whole. Text that keeps its stop also keeps its outer
    // spaces.
    if (wordCount < 13 && trimmed.endsWith(QLatin1Char('.')) && trimmed.count(QLatin1Char('.')) == 1)
        return trimmed.chopped(1);
    return result;
}

}  // namespace voxtell::CodeMode
