#pragma once

#include "AppLanguage.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace voxtell {

class Preferences;

// Interface texts: the Russian source text is the key; the tables
// Localization/<code>.json map it to each language. Russian returns the key, a missing or
// empty translation falls back to English, then to the key.
class Localizer : public QObject {
    Q_OBJECT
public:
    struct Options {
        // The languages the system prefers, most preferred first.
        QStringList preferredLanguages = AppLanguages::systemPreferredLanguages();
        // The language forced on the command line ("--lang").
        std::optional<AppLanguage> override;
        // Folders searched for "Localization/<code>.json", in order. Empty: the tables
        // compiled into the program, then the source tree's Resources folder when the
        // program runs from a build folder (found from `executablePath`).
        QStringList tableFolders;
        QString executablePath;
    };

    Localizer(Preferences& prefs, Options options, QObject* parent = nullptr);

    // The process-wide instance behind L(), installed by the composition root (and by tests
    // that check translated texts); null until then. Nothing is made in its place: without an
    // installed localizer L() returns the Russian source text, so no caller ever reads a
    // preferences file it was not given.
    static Localizer* shared();
    static void setShared(Localizer* localizer);

    // The interface language in force: the override, else the stored `uiLanguage`, resolved.
    AppLanguage languageInForce() const;

    QString lookup(const QString& key) const;

    // A text an earlier lookup made, as the language in force says it now: a message stored
    // while another language was in force (an error, a model's failure) is found again in the
    // tables, with what filled its "%@", and looked up anew. A text that no table made (a
    // system's own error, a name) comes back as it is. Slower than `lookup`: for the few texts
    // kept from earlier, when they are shown.
    QString again(const QString& shown) const;

    // The table of a code, from the cache or loaded once. Entries whose placeholders differ
    // from their key's are left out, so a bad translation can never misformat a text.
    QHash<QString, QString> table(const QString& code) const;

    // Stores `uiLanguageResolved` and announces the language (signal `languageChangedSignal`).
    void languageChanged();

    std::optional<AppLanguage> override() const { return options_.override; }
    const QStringList& preferredLanguages() const { return options_.preferredLanguages; }

    // printf-like substitution without printf: each "%@" takes the next argument in order (a
    // missing one gives nothing), "%%" gives "%", anything else is copied as it is.
    // Arguments are never scanned again.
    static QString format(const QString& pattern, const QStringList& arguments);

    // The placeholders of a text ("%@", "%.1f", "%d", …) in order, without "%%".
    static QStringList placeholders(const QString& text);

    // Which of the three Russian forms of a counted noun a language takes for the whole number
    // `n`, by its plural rules: Russian tells 1, 2 and 5 apart (1, 21: one; 2–4, 22–24: few;
    // 0, 5–20, 11–14, 25: many); English, German and Spanish say one for 1 alone, French and
    // Brazilian Portuguese for 0 and 1; Japanese and Chinese have one form. A language's only
    // plural form is looked up under the Russian "many" key.
    enum class Plural { one, few, many };
    static Plural plural(AppLanguage language, qint64 n);

    // A message as it goes on after a colon in a longer one, in `language`: its first letter
    // lowered where it starts an ordinary word ("…не скачалась: не удалось…"). Kept as it is in
    // German, whose nouns keep their capital, and where the first word looks like a name: a
    // single letter, a capital or a digit after the first letter ("OpenAI", "HTTP", "GPT"),
    // joined to a digit, "/", "-", "_" or a file's extension ("Qwen3", "Audio/", "Voxtell-…"),
    // or one of the names the program's texts start with ("Voxtell", "Whisper", …). A message
    // that starts with anything but a letter is kept too.
    static QString afterColon(AppLanguage language, const QString& message);

    // The source tree's Resources folder when `executablePath` lies at most six folders
    // below a folder holding Resources/Localization/en.json; empty otherwise.
    static QString developmentFolder(const QString& executablePath);

Q_SIGNALS:
    void languageChangedSignal();  // "voxTellLanguageChanged"

private:
    struct Shape;  // one text with "%@" as a pattern that finds its arguments
    std::optional<std::pair<QString, QStringList>> keyOf(const QString& shown, int depth) const;
    QString againAt(const QString& shown, int depth) const;
    QString againArgument(const QString& shown, int depth) const;

    Preferences& prefs_;
    Options options_;
    mutable QMutex cacheLock_;
    mutable QHash<QString, QHash<QString, QString>> cache_;
    // Every language's texts back to their keys: whole texts, and the shapes of those with "%@".
    mutable QMutex reverseLock_;
    mutable std::optional<QHash<QString, QString>> reverse_;
    mutable std::vector<std::shared_ptr<const Shape>> shapes_;
};

// The interface text of `key` through the installed localizer; the key itself (the Russian
// source text) when none is installed. Safe from any thread.
QString L(const QString& key);
QString L(const QString& key, const QStringList& arguments);
// A text made earlier by L, in the language in force now (`Localizer::again`); the text as it
// is when no localizer is installed.
QString Lagain(const QString& shown);

// A message joined after a colon ("Модель распознавания не скачалась: %@"), as the interface
// language goes on there (`Localizer::afterColon`). `Lagain` finds such a message's text again.
QString LafterColon(const QString& message);

// A number with its noun in the interface language: `one`, `few` and `many` are the Russian
// forms for 1, 2 and 5 ("%@ запись", "%@ записи", "%@ записей"), each a key of the tables; the
// language in force picks the form that fits `n`, and "%@" takes the number.
QString Lcount(qint64 n, const QString& one, const QString& few, const QString& many);

template <typename... Args>
requires(sizeof...(Args) > 0 && (std::is_convertible_v<const Args&, QString> && ...)) QString
    L(const QString& key, const Args&... args) {
    return L(key, QStringList{QString(args)...});
}

}  // namespace voxtell
