/*
 * Turns the program's Russian texts, which serve as keys, into the language in force, and turns a
 * text already shown back into its key so it can be said again after a language change. `lookup`
 * reads JSON tables that are loaded on first use and cached per language; `format` then fills in
 * the arguments. The way back goes through `keyOf`, which searches a reverse index built once from
 * the tables of all languages. The free functions at the end work through the shared instance and
 * fall back to Russian when there is none.
 */
#include "Localizer.h"

#include "Preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>

namespace voxtell {

namespace {
// Null until `setShared` is called. It is not owned here, so the instance has to outlive its time
// as the shared one.
std::atomic<Localizer*> g_shared{nullptr};

// None means the file is unusable as a whole, and `table` then tries the next folder. An entry
// that is merely unfit is left out, and the rest of the table stands.
std::optional<QHash<QString, QString>> readTable(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject object = doc.object();
    QHash<QString, QString> table;
    table.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) {
        // One value that is not a string refuses the whole file.
        if (!it.value().isString()) return std::nullopt;
        const QString translation = it.value().toString();
        // The placeholders must be the same and in the same order, because `format` fills them by
        // position: a translation with one "%@" for a key with two would lose an argument. An
        // entry dropped here is looked up in English next, then shown as its key.
        if (Localizer::placeholders(it.key()) == Localizer::placeholders(translation))
            table.insert(it.key(), translation);
    }
    return table;
}
}  // namespace

Localizer::Localizer(Preferences& prefs, Options options, QObject* parent)
    : QObject(parent), prefs_(prefs), options_(std::move(options)) {
    if (options_.tableFolders.isEmpty()) {
        // ":" is the root of Qt's resources, so the tables compiled into the program, such as
        // ":/Localization/en.json", are tried before those of a source tree.
        options_.tableFolders << QStringLiteral(":");
        const QString dev = developmentFolder(options_.executablePath);
        if (!dev.isEmpty()) options_.tableFolders << dev;
    }
}

Localizer* Localizer::shared() { return g_shared.load(); }

void Localizer::setShared(Localizer* localizer) { g_shared.store(localizer); }

// The override wins over the stored `uiLanguage`; a missing or unknown stored value counts as
// `system`. Worked out on every call, so a changed preference takes effect at the next lookup.
AppLanguage Localizer::languageInForce() const {
    AppLanguage lang = options_.override.value_or(
        AppLanguages::fromRaw(prefs_.stringValue(QStringLiteral("uiLanguage"))).value_or(AppLanguage::system));
    return AppLanguages::resolve(lang, options_.preferredLanguages);
}

// Russian needs no table, since the key is the text. Otherwise the language's own table is asked,
// then the English one; an empty translation counts as missing, and the key itself is the last
// resort.
QString Localizer::lookup(const QString& key) const {
    const AppLanguage lang = languageInForce();
    if (lang == AppLanguage::ru) return key;
    for (const QString& code : {AppLanguages::rawValue(lang), QStringLiteral("en")}) {
        const QString value = table(code).value(key);
        if (!value.isEmpty()) return value;
    }
    return key;
}

// The first folder with a usable file gives the whole table; folders are not merged. The lock is
// held while reading, so two threads asking for the same language read it once.
QHash<QString, QString> Localizer::table(const QString& code) const {
    QMutexLocker guard(&cacheLock_);
    auto it = cache_.constFind(code);
    if (it != cache_.constEnd()) return *it;
    QHash<QString, QString> result;
    for (const QString& folder : options_.tableFolders) {
        if (auto t = readTable(folder + QStringLiteral("/Localization/") + code + QStringLiteral(".json"))) {
            result = std::move(*t);
            break;
        }
    }
    // An empty result is kept too, so a language without a usable file is not searched for on disk
    // at every lookup.
    cache_.insert(code, result);
    return result;
}

// A text with "%@" as the pieces of its own around them: "Скачано %@ из %@" is "Скачано ",
// " из " and "". A text fits when it is those pieces in order with anything between them; each
// "%@" takes as little as lets the rest fit (the first "%@" the shortest, and so on), and the
// last takes what is left before the last piece. Plain string search: the tables hold about a
// thousand such texts and a shown text is tried against each.
struct Localizer::Shape {
    QString key;
    QStringList pieces;     // one more than the "%@" of the text
    qsizetype literal = 0;  // characters of its own: the longest shape that fits wins

    // The arguments in order, or none when the text does not fit. "Скачано 3 из 10" against
    // "Скачано %@ из %@": the first piece ends at 8, " из " is found at 9, which gives "3", and
    // the empty last piece leaves "10". Needs at least two pieces, that is one "%@".
    std::optional<QStringList> fit(const QString& shown) const {
        if (shown.size() < literal || !shown.startsWith(pieces.constFirst()) || !shown.endsWith(pieces.constLast()))
            return std::nullopt;
        QStringList arguments;
        if (!fitFrom(shown, pieces.constFirst().size(), 1, arguments)) return std::nullopt;
        return arguments;
    }

private:
    // Pieces before `piece` fit and end at `from`: the "%@" before `piece` takes what is next.
    bool fitFrom(const QString& shown, qsizetype from, qsizetype piece, QStringList& arguments) const {
        const QString& next = pieces.at(piece);
        if (piece == pieces.size() - 1) {
            const qsizetype end = shown.size() - next.size();
            if (end < from) return false;  // the last piece overlaps what came before
            arguments << shown.mid(from, end - from);
            return true;
        }
        // Each place where the next piece occurs is tried from left to right. When the rest does
        // not fit after it, the argument is taken back and the search goes on one character
        // further.
        for (qsizetype at = shown.indexOf(next, from); at >= 0; at = shown.indexOf(next, at + 1)) {
            arguments << shown.mid(from, at - from);
            if (fitFrom(shown, at + next.size(), piece + 1, arguments)) return true;
            arguments.removeLast();
        }
        return false;
    }
};

// The key of a shown text with what filled its "%@", or none. An exact match goes before any
// shape. `depth` counts how deep the text lies inside the arguments of others.
std::optional<std::pair<QString, QStringList>> Localizer::keyOf(const QString& shown, int depth) const {
    // While the index is built, `table` takes `cacheLock_` inside this lock. Code holding
    // `cacheLock_` must therefore not call here, or the two could wait for each other.
    QMutexLocker guard(&reverseLock_);
    if (!reverse_) {
        // The Russian keys are texts of their own language; each table adds its translations.
        QHash<QString, QString> whole;
        QHash<QString, QString> withArguments;  // a text with "%@" → its key
        // The keys of the English table stand for the Russian texts, which have no table of their
        // own.
        const QHash<QString, QString> english = table(QStringLiteral("en"));
        for (auto it = english.cbegin(); it != english.cend(); ++it) {
            (placeholders(it.key()).isEmpty() ? whole : withArguments).insert(it.key(), it.key());
        }
        for (const AppLanguage lang : AppLanguages::allCases()) {
            if (lang == AppLanguage::system || lang == AppLanguage::ru) continue;
            const QHash<QString, QString> t = table(AppLanguages::rawValue(lang));
            // Sorting by the key's placeholders holds for the translation as well, since
            // `readTable` keeps only pairs where they agree. A text that several keys share ends
            // up with the key inserted last.
            for (auto it = t.cbegin(); it != t.cend(); ++it)
                (placeholders(it.key()).isEmpty() ? whole : withArguments).insert(it.value(), it.key());
        }
        reverse_ = std::move(whole);
        for (auto it = withArguments.cbegin(); it != withArguments.cend(); ++it) {
            // Only "%@" and "%%" are filled by `format`; other placeholders are their callers'.
            if (placeholders(it.key()) != QStringList(placeholders(it.key()).size(), QStringLiteral("%@"))) continue;
            // Starts with one empty piece and opens another at each "%@", so a text that begins or
            // ends with "%@" has an empty piece there.
            QStringList pieces{QString()};
            qsizetype literal = 0;
            const QString& text = it.key();
            for (qsizetype i = 0; i < text.size(); ++i) {
                if (text.at(i) == u'%' && i + 1 < text.size() && text.at(i + 1) == u'@') {
                    pieces << QString();
                    ++i;
                    continue;
                }
                // "%%" counts as the single "%" that `format` shows, so the pieces match the text
                // as the user sees it.
                if (text.at(i) == u'%' && i + 1 < text.size() && text.at(i + 1) == u'%') ++i;
                pieces.last() += text.at(i);
                ++literal;
            }
            if (literal == 0) continue;  // "%@" alone would take any text
            shapes_.push_back(std::make_shared<const Shape>(Shape{it.value(), std::move(pieces), literal}));
        }
        // Longest first, so the first shape that fits is the most specific: a short one such as
        // "%@." would otherwise take texts that belong to longer ones.
        std::sort(shapes_.begin(), shapes_.end(), [](const auto& a, const auto& b) { return a->literal > b->literal; });
    }
    if (const auto it = reverse_->constFind(shown); it != reverse_->cend()) return std::pair(*it, QStringList());
    // Copied so the lock can go before the arguments are looked up: `againArgument` comes back
    // into this method, and locking the same mutex twice in one thread would deadlock.
    const auto shapes = shapes_;
    guard.unlock();
    for (const auto& shape : shapes) {
        std::optional<QStringList> arguments = shape->fit(shown);
        if (!arguments) continue;
        // What filled a "%@" may itself be a text of the tables ("%@. Запись сохранена…").
        for (QString& argument : *arguments) argument = againArgument(argument, depth + 1);
        return std::pair(shape->key, std::move(*arguments));
    }
    return std::nullopt;
}

QString Localizer::againAt(const QString& shown, int depth) const {
    // Ends the recursion through arguments: the text itself is depth 0, and arguments nested more
    // than three deep stay as they are.
    if (shown.isEmpty() || depth > 3) return shown;
    const auto found = keyOf(shown, depth);
    if (!found) return shown;
    const QString now = format(lookup(found->first), found->second);
    if (now == shown) return shown;
    // Already a text of the language in force (two keys can share a translation elsewhere).
    const AppLanguage lang = languageInForce();
    // The index holds one key per text. If a text is Spanish for one key and French for another,
    // it may lead to the French one's key while Spanish is in force; finding it among the Spanish
    // translations keeps it as shown.
    const bool current = lang == AppLanguage::ru ? !table(QStringLiteral("en")).value(shown).isEmpty()
                                                 : table(AppLanguages::rawValue(lang)).values().contains(shown);
    return current ? shown : now;
}

// What filled a "%@", as the language in force says it now; a text of the tables that followed a
// colon with its first letter lowered (afterColon) is found with that letter raised again.
QString Localizer::againArgument(const QString& shown, int depth) const {
    // Tried as it stands first; only an unchanged text with a small first letter gets the second
    // try. If the raised text is not found either, the argument keeps its small letter.
    const QString now = againAt(shown, depth);
    if (now != shown || shown.isEmpty() || !shown.front().isLower()) return now;
    QString raised = shown;
    raised.front() = raised.front().toUpper();
    const QString raisedNow = againAt(raised, depth);
    return raisedNow == raised ? shown : afterColon(languageInForce(), raisedNow);
}

QString Localizer::again(const QString& shown) const { return againAt(shown, 0); }

// The resolved language is stored before the signal, so whoever hears it reads the new value. The
// caches stay: tables are kept by language, and the reverse index covers them all.
void Localizer::languageChanged() {
    prefs_.set(QStringLiteral("uiLanguageResolved"), AppLanguages::rawValue(languageInForce()));
    Q_EMIT languageChangedSignal();
}

// One pass, so a "%@" inside an argument is not filled again. A "%@" without an argument becomes
// nothing ("%@ из %@" with only "3" gives "3 из "), surplus arguments are ignored, and other
// placeholders pass through untouched.
QString Localizer::format(const QString& pattern, const QStringList& arguments) {
    QString out;
    out.reserve(pattern.size() + 16 * arguments.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('%') && i + 1 < pattern.size()) {
            const QChar n = pattern.at(i + 1);
            if (n == QLatin1Char('@')) {
                if (next < arguments.size()) out += arguments.at(next);
                ++next;
                ++i;
                continue;
            }
            if (n == QLatin1Char('%')) {
                out += QLatin1Char('%');
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

QStringList Localizer::placeholders(const QString& text) {
    // "%%" is the first alternative so that it is consumed as a pair: in "%%d" the second "%" does
    // not start a "%d". It is then left out of the result.
    static const QRegularExpression re(QStringLiteral("%(?:%|@|[-+ #0]*[0-9]*(?:\\.[0-9]+)?(?:l{0,2}|h)[dfisuxX])"));
    QStringList out;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const QString token = it.next().captured(0);
        if (token != QLatin1String("%%")) out << token;
    }
    return out;
}

QString Localizer::developmentFolder(const QString& executablePath) {
    if (executablePath.isEmpty()) return {};
    // Links are followed, so a program started through a link still finds its own tree. Empty when
    // the file does not exist.
    QString resolved = QFileInfo(executablePath).canonicalFilePath();
    if (resolved.isEmpty()) return {};
    QDir dir = QFileInfo(resolved).absoluteDir();
    // Looks in the program's own folder and up to five above it, stopping early at the root.
    for (int i = 0; i < 6; ++i) {
        if (QFileInfo::exists(dir.filePath(QStringLiteral("Resources/Localization/en.json"))))
            return dir.filePath(QStringLiteral("Resources"));
        if (!dir.cdUp()) break;
    }
    return {};
}

QString L(const QString& key) {
    const Localizer* localizer = Localizer::shared();
    return localizer ? localizer->lookup(key) : key;
}

QString L(const QString& key, const QStringList& arguments) { return Localizer::format(L(key), arguments); }

// Works on the absolute value. Russian: 1 and 21 are `one`, 2 to 4 and 22 are `few`, while 0, 5
// and 11 to 14 are `many`. French and Brazilian Portuguese count 0 as `one`; Japanese and Chinese
// have a single form.
Localizer::Plural Localizer::plural(AppLanguage language, qint64 n) {
    const qint64 a = n < 0 ? -n : n;
    switch (language) {
    case AppLanguage::ru:
    case AppLanguage::system:
        if (a % 10 == 1 && a % 100 != 11) return Plural::one;
        if (a % 10 >= 2 && a % 10 <= 4 && (a % 100 < 12 || a % 100 > 14)) return Plural::few;
        return Plural::many;
    case AppLanguage::en:
    case AppLanguage::de:
    case AppLanguage::es: return a == 1 ? Plural::one : Plural::many;
    case AppLanguage::fr:
    case AppLanguage::ptBR: return a <= 1 ? Plural::one : Plural::many;
    case AppLanguage::ja:
    case AppLanguage::zhHans: return Plural::many;
    }
    return Plural::many;
}

// The three forms are keys of their own, each looked up and given the number for its "%@". Without
// a shared localizer the Russian rule applies, as the keys are then shown themselves.
QString Lcount(qint64 n, const QString& one, const QString& few, const QString& many) {
    const Localizer* localizer = Localizer::shared();
    switch (Localizer::plural(localizer ? localizer->languageInForce() : AppLanguage::ru, n)) {
    case Localizer::Plural::one: return L(one, QString::number(n));
    case Localizer::Plural::few: return L(few, QString::number(n));
    case Localizer::Plural::many: break;
    }
    return L(many, QString::number(n));
}

// Lowers the first letter of a message that follows a colon, unless its first word looks like a
// name, an abbreviation or a file. German is left alone, since its nouns keep their capital; so
// are scripts without capitals.
QString Localizer::afterColon(AppLanguage language, const QString& message) {
    if (language == AppLanguage::de || message.isEmpty() || !message.front().isUpper()) return message;
    qsizetype end = 1;
    while (end < message.size() && message.at(end).isLetter()) {
        if (!message.at(end).isLower()) return message;  // "OpenAI", "HTTP"
        ++end;
    }
    if (end == 1) return message;  // "I", "X11"
    if (end < message.size()) {
        const QChar next = message.at(end);
        // A full stop directly followed by a letter or digit belongs to a file name or address, as
        // in "Config.json"; one followed by a space ends a sentence, and the word is still
        // lowered.
        const bool extension = next == u'.' && end + 1 < message.size() && message.at(end + 1).isLetterOrNumber();
        if (next.isDigit() || next == u'/' || next == u'-' || next == u'_' || extension) return message;
    }
    // The names that start texts of the program's own, and of the services it names.
    static const QStringList names{
        QStringLiteral("Voxtell"), QStringLiteral("Whisper"), QStringLiteral("Claude"),    QStringLiteral("Gemini"),
        QStringLiteral("Codex"),   QStringLiteral("Google"),  QStringLiteral("Anthropic"), QStringLiteral("Telegram"),
        QStringLiteral("Linux"),   QStringLiteral("Wayland"), QStringLiteral("Audio"),
    };
    // Compared with the whole first word, so a longer word that merely begins with one of the
    // names is lowered.
    if (names.contains(message.left(end))) return message;
    QString lowered = message;
    lowered.front() = lowered.front().toLower();
    return lowered;
}

QString LafterColon(const QString& message) {
    const Localizer* localizer = Localizer::shared();
    return Localizer::afterColon(localizer ? localizer->languageInForce() : AppLanguage::ru, message);
}

QString Lagain(const QString& shown) {
    const Localizer* localizer = Localizer::shared();
    return localizer ? localizer->again(shown) : shown;
}

}  // namespace voxtell
