/*
 * Turns one spoken phrase, Russian or English, into one desktop action and hands the user's notice
 * to a callback. The phrase is cleaned, then tried against an ordered chain of patterns, and the
 * first step that accepts it ends the search, so the order of the steps decides what an ambiguous
 * phrase means. Searches, addresses and applications go to the desktop and are answered at once,
 * while media keys and key combinations go to the key presser and are answered when its future
 * finishes. Application names are matched loosely against a cached list of what is installed,
 * widened by spoken Russian names.
 */
#include "MacCommands.h"

#include "SmartDictionary.h"
#include "TextRules.h"
#include "core/Localizer.h"
#include "core/Preferences.h"

#include <QPointer>
#include <QTimer>

namespace voxtell {

using TextRules::pattern;

MacCommands::MacCommands(DesktopActions& desktop, KeyPresser& keys, const Preferences& prefs, UserDictionary dictionary,
                         Options options, QObject* parent)
    : QObject(parent),
      desktop_(desktop),
      keys_(keys),
      prefs_(prefs),
      dictionary_(std::move(dictionary)),
      options_(std::move(options)) {}

// An unset preference counts as on. `execute` does not ask this itself, so a caller that honours
// the switch has to check it first.
bool MacCommands::enabled(const Preferences& prefs) { return prefs.boolValue(QStringLiteral("macCommandsOn"), true); }

// Looked up by exact name, so a key here must be spelled, capitals included, as the application
// lists itself. Inflected forms such as "музыку" stand beside the plain ones because a name is
// spoken as the object of a verb.
const QHash<QString, QStringList>& MacCommands::aliases() {
    // Keyed by the English names that the applications' desktop entries carry; the Linux
    // counterparts of the same applications share the spoken names.
    static const QHash<QString, QStringList> table = [] {
        QHash<QString, QStringList> t = {
            {"System Settings", {"настройки", "системные настройки", "параметры"}},
            {"Music", {"музыка", "музыку"}},
            {"Notes", {"заметки"}},
            {"Finder", {"финдер", "файлы", "проводник"}},
            {"Mail", {"почта", "почту"}},
            {"Messages", {"сообщения"}},
            {"Calendar", {"календарь"}},
            {"Reminders", {"напоминания"}},
            {"Photos", {"фото", "фотографии"}},
            {"Maps", {"карты"}},
            {"Calculator", {"калькулятор"}},
            {"Terminal", {"терминал"}},
            {"App Store", {"эпстор", "апп стор"}},
            {"FaceTime", {"фейстайм"}},
            {"Preview", {"просмотр"}},
            {"TextEdit", {"текстэдит", "текстовый редактор"}},
            {"Contacts", {"контакты"}},
            {"Weather", {"погода"}},
            {"Clock", {"часы"}},
            {"Podcasts", {"подкасты"}},
            {"Books", {"книги"}},
            {"Passwords", {"пароли"}},
            {"Activity Monitor", {"мониторинг системы", "мониторинг"}},
            {"Shortcuts", {"быстрые команды"}},
            {"Safari", {"сафари"}},
            {"QuickTime Player", {"квиктайм", "плеер"}},
            {"Freeform", {"доска"}},
        };
        // These copies must follow the table above: `value` gives an empty list for a key that is
        // not in it yet, and the application would silently get no spoken names.
        t.insert("Settings", t.value("System Settings"));
        t.insert("Files", t.value("Finder"));
        t.insert("Text Editor", t.value("TextEdit"));
        t.insert("Document Viewer", t.value("Preview"));
        t.insert("System Monitor", t.value("Activity Monitor"));
        t.insert("Console", t.value("Terminal"));
        t.insert("Videos", t.value("QuickTime Player"));
        return t;
    }();
    return table;
}

// Builds the match list on first use and answers from `apps_` while that holds one. Each
// application carries the keys of its own names and of the spoken aliases of any of them.
const QList<MacCommands::Item>& MacCommands::installedApps() {
    if (!apps_) {
        QList<Item> items;
        for (const AppEntry& app : desktop_.installedApps()) {
            // A copy, since the loop below walks `app.names` while it appends.
            QStringList names = app.names;
            for (const QString& n : app.names) names += aliases().value(n);
            Item item{app, {}};
            for (const QString& n : names) {
                const QString k = SmartDictionary::key(n);
                // An empty key would be a prefix of every spoken name and so match anything in
                // `findApp`. Names that reduce to the same key are kept once.
                if (!k.isEmpty() && !item.keys.contains(k)) item.keys << k;
            }
            items << item;
        }
        apps_ = std::move(items);
    }
    return *apps_;
}

// Finds the installed application closest to a heard name; the lowest score wins. 0 is the same
// key, 1 a prefix either way, 2 a key containing the name, and 3 or 4 a misspelling by one or two
// edits. None when nothing comes near enough.
std::optional<MacCommands::Item> MacCommands::findApp(const QString& name) {
    // Asked anew for each search, so the terms in use are those the user has at that moment.
    // Without a provider the list is simply empty.
    const QList<Replacement> user = dictionary_ ? dictionary_() : QList<Replacement>{};
    // The correction comes before the key is made, so that a misheard name the dictionary knows
    // how to mend can still match exactly.
    const QString corrected = SmartDictionary::apply(name, SmartDictionary::allTerms(user, prefs_), 1);
    const QString spoken = SmartDictionary::key(corrected);
    // A single character would be a prefix of many keys and pick an application almost at random.
    if (spoken.size() < 2) return std::nullopt;
    const Item* best = nullptr;
    int bestScore = 0;
    for (const Item& item : installedApps()) {
        for (const QString& k : item.keys) {
            int score = -1;
            if (k == spoken) {
                score = 0;
            } else if (k.startsWith(spoken) || spoken.startsWith(k)) {
                score = 1;
            } else if (spoken.size() >= 4 && k.contains(spoken)) {
                score = 2;
            } else if (k.size() >= 4) {
                // Short keys allow one edit and those over six characters two, as two edits in a
                // short word make another word. Against the key "calculator", "calculater" is at
                // distance 1, within the limit of 2, and scores 3. Keys under four characters
                // never get here.
                const int d = SmartDictionary::levenshtein(k, spoken);
                if (d <= (k.size() <= 6 ? 1 : 2)) score = d + 2;
            }
            // Strictly lower, so of equal scores the application listed first stays.
            if (score >= 0 && (!best || score < bestScore)) {
                best = &item;
                bestScore = score;
            }
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

// Returns the text to tell the user: `notice` when the desktop took the address, else a failure
// naming `shown`, the readable form rather than the encoded URL.
QString MacCommands::openAddress(const QUrl& url, const QString& shown, const QString& notice) {
    if (!desktop_.openUrl(url)) return L(QStringLiteral("Не удалось открыть %@"), shown);
    return notice;
}

QString MacCommands::openSearch(const QString& base, const QString& query, const QString& label) {
    // Every reserved character is encoded, so "rock & roll" or "C++" stay one query.
    const QByteArray encoded = QUrl::toPercentEncoding(query);
    // Percent-encoding leaves only ASCII, so reading the bytes as Latin-1 loses nothing, Cyrillic
    // queries included.
    const QUrl url(base + QString::fromLatin1(encoded), QUrl::StrictMode);
    // An empty query comes from the video search, which passes on whatever follows the site's
    // name: "найди в ютубе" alone ends here with a question.
    if (query.isEmpty() || !url.isValid()) return L(QStringLiteral("Что искать?"));
    return openAddress(url, query, label + QStringLiteral(": ") + query);
}

// Gives `done` one message for the step that took the phrase. Whole-phrase commands stand before
// the open and quit steps, which share their verbs: "включи музыку" toggles playback, whereas
// "открой музыку" reaches the last step and launches Music. Likewise "закрой вкладку" must be
// caught before it is read as quitting an application.
void MacCommands::execute(const QString& input, std::function<void(QString)> done, AskerRef asker) {
    QString cleaned = TextRules::trimmed(input, u" .!?,");
    // Speech may be written with either letter, so both are folded into "е". Patterns below must
    // therefore be spelled with "е" ("выдели все"); one with "ё" would never match.
    cleaned.replace(QChar(u'ё'), QChar(u'е'));
    cleaned.replace(QChar(u'Ё'), QChar(u'Е'));
    // Patterns match on `lower`, but their offsets cut `cleaned`, so the two must stay the same
    // length, character for character.
    const QString lower = TextRules::lowerInPlace(cleaned);
    // What follows the matched command words, in the speaker's own capitals: "Найди Рок" matches
    // up to offset 6 and gives "Рок". None means no match; an empty string means the command words
    // came with nothing after them, which most callers let fall through to later steps.
    auto restAfter = [&](const QString& source) -> std::optional<QString> {
        const auto m = pattern(source, false).match(lower);
        if (!m.hasMatch()) return std::nullopt;
        return TextRules::trimmed(cleaned.mid(m.capturedEnd()), u" ,:");
    };
    auto exact = [&](const char* source) { return pattern(QString::fromUtf8(source), false).match(lower).hasMatch(); };

    // 1. Shortcuts of the macOS tool: nothing like it on this desktop.
    if (const auto rest =
            restAfter(QStringLiteral("^(запусти|выполни|включи|run)\\s+(ярлык|быструю команду|команду|shortcut)\\s*"));
        rest && !rest->isEmpty())
        return done(L(QStringLiteral("Быстрые команды на этом компьютере недоступны")));

    // 2. Video search: the whole rest is the query.
    // Each command word stands as a word of its own: "найди ютуберов" names no site.
    if (const auto m = pattern(QStringLiteral("^(найди|поищи|загугли|погугли|search|google)(\\s+(в|на|in|on))?\\s+"
                                              "(ютубе?|youtube|ютюбе?)(?![\\p{L}\\p{N}])\\s*"),
                               false)
                           .match(lower);
        m.hasMatch())
        return done(
            openSearch(options_.videoSearchBase, cleaned.mid(m.capturedEnd()), L(QStringLiteral("Ищу на YouTube"))));

    // 3. Web search.
    // Neither the verb, the preposition nor the engine may be the start of a longer word, or
    // "search online courses" would look for "line courses".
    if (const auto rest =
            restAfter(QStringLiteral("^(найди|поищи|загугли|погугли|search|google)(?![\\p{L}\\p{N}])"
                                     "(\\s+(в|на|in|on)(?![\\p{L}\\p{N}]))?"
                                     "(\\s+(гугле?|google|интернете|сети|яндексе)(?![\\p{L}\\p{N}]))?\\s*"));
        rest && !rest->isEmpty())
        return done(openSearch(options_.webSearchBase, *rest, L(QStringLiteral("Ищу в Google"))));

    // 4. A spoken web address.
    if (const auto rest = restAfter(QStringLiteral("^(открой|зайди на|перейди на|open)\\s+(сайт\\s+)?"))) {
        // "example точка com" becomes "example.com". The spoken dots are replaced first, while the
        // spaces around the word still mark it; the remaining spaces then go, since a host name
        // has none.
        QString domain = rest->toLower();
        domain.replace(QStringLiteral(" точка "), QStringLiteral("."));
        domain.remove(QLatin1Char(' '));
        static const QRegularExpression shape(QStringLiteral("^[a-z0-9-]+\\.[a-z.]{2,}$"));
        const QUrl url(QStringLiteral("https://") + domain, QUrl::StrictMode);
        // A rest that is no address, such as "почту", has no dot and falls through, so that
        // "открой почту" can still open an application.
        if (shape.match(domain).hasMatch() && url.isValid() && !url.host().isEmpty())
            return done(openAddress(url, domain, L(QStringLiteral("Открываю %@"), domain)));
    }

    // 5–10. Media keys.
    struct Media {
        const char* phrase;
        MediaKey key;
        int times;
        const char* notice;
    };
    // The phrases are anchored at both ends, so a longer sentence that merely begins with "стоп"
    // or "next" is no media command.
    static const Media media[] = {
        {"^(громче|погромче|увеличь громкость|volume up|louder)$", MediaKey::volumeUp, 2, "Громче"},
        {"^(тише|потише|уменьши громкость|volume down|quieter)$", MediaKey::volumeDown, 2, "Тише"},
        {"^(выключи звук|без звука|включи звук|mute|unmute)$", MediaKey::mute, 1, "Звук переключён"},
        {"^(пауза|стоп|поставь на паузу|играй|продолжи|включи музыку|play|pause)$", MediaKey::playPause, 1,
         "Пауза / воспроизведение"},
        {"^(дальше|следующий|следующая|следующий трек|next)$", MediaKey::next, 1, "Следующий трек"},
        {"^(назад|предыдущий|предыдущая|предыдущий трек|previous)$", MediaKey::previous, 1, "Предыдущий трек"},
    };
    // Told once the keys have gone out, or did not: a notice before them would say they went.
    for (const Media& m : media) {
        if (!exact(m.phrase)) continue;
        // The entry is captured by value and the answer comes after `execute` has returned. Any
        // outcome other than `done` is told as keys not pressed.
        keys_.press(m.key, m.times, asker).then(this, [m, done](KeyOutcome outcome) {
            done(outcome == KeyOutcome::done ? L(QString::fromUtf8(m.notice))
                                             : L(QStringLiteral("Команда не выполнена: клавиши не нажаты")));
        });
        return;
    }

    // 11–18. Key combinations, after a short pause so the spoken hotkey's own keys are up.
    struct Combo {
        const char* phrase;
        KeyCombo combo;
        const char* notice;
        const char* withheld;  // said when nothing was pressed: see KeyOutcome::withheld
    };
    static const Combo combos[] = {
        {"^(выдели все|выделить все|select all)$", KeyCombo::selectAll, "Выделил всё",
         "Не отправляю выделение всего в терминал"},
        {"^(скопируй|копировать|copy)$", KeyCombo::copy, "Скопировано", "Не отправляю копирование в терминал"},
        {"^(вставь|вставить|paste)$", KeyCombo::paste, "Вставлено", "Не отправляю вставку в терминал"},
        {"^(сохрани|сохранить|save)$", KeyCombo::save, "Сохранено", "Не отправляю сохранение в терминал"},
        {"^(отмени|отменить|undo)$", KeyCombo::undo, "Отменено", "Не отправляю отмену в терминал"},
        {"^(новая вкладка|открой новую вкладку|new tab)$", KeyCombo::newTab, "Новая вкладка",
         "Не отправляю новую вкладку в терминал"},
        {"^(закрой вкладку|close tab)$", KeyCombo::closeTab, "Вкладка закрыта",
         "Не отправляю закрытие вкладки в терминал"},
        {"^(скриншот|снимок экрана|сделай скриншот|screenshot)$", KeyCombo::screenshot, "Выберите область", nullptr},
    };
    for (const Combo& c : combos) {
        if (!exact(c.phrase)) continue;
        QPointer<MacCommands> self(this);
        // The timer outlives this call, so it holds its own copies of the entry, the callback and
        // the asker. With this object as its context it does not fire once the object is gone.
        QTimer::singleShot(options_.keyDelayMs, this, [self, c, done, asker] {
            const auto told = [c, done](KeyOutcome outcome) {
                switch (outcome) {
                case KeyOutcome::done: return done(L(QString::fromUtf8(c.notice)));
                // The screenshot key is never withheld: it is no control character.
                case KeyOutcome::withheld: return done(L(QString::fromUtf8(c.withheld ? c.withheld : c.notice)));
                // Copy and paste in some terminals go through the selections without keys, and can
                // find nothing there to take.
                case KeyOutcome::nothingToCopy:
                    return done(L(QStringLiteral("Нечего копировать: в терминале ничего не выделено")));
                case KeyOutcome::nothingToPaste:
                    return done(L(QStringLiteral("Нечего вставлять: в буфере обмена нет текста")));
                case KeyOutcome::frontUnknown:
                    return done(L(QStringLiteral("Команда не выполнена: не удалось узнать, какое окно впереди")));
                case KeyOutcome::notSent:
                    return done(L(QStringLiteral("Команда не выполнена: клавиши не нажаты")));
                }
            };
            if (!self) return told(KeyOutcome::done);
            self->keys_.press(c.combo, asker).then(self, told);
        });
        return;
    }

    // 19. Quit an application: its windows are asked to close, as their close buttons would.
    if (const auto rest = restAfter(
            QStringLiteral("^(закрой|выйди из|выключи|заверши|quit|close)\\s+(приложение\\s+|программу\\s+)?"));
        rest && !rest->isEmpty()) {
        const auto item = findApp(*rest);
        if (!item) return done(L(QStringLiteral("Не нашёл приложение «%@»"), *rest));
        // The count of windows asked to close decides the answer: zero is told as the application
        // being closed already, not as a failure.
        if (desktop_.closeWindows(item->app) > 0) return done(L(QStringLiteral("Закрываю %@"), item->app.name));
        return done(L(QStringLiteral("%@ и так закрыто"), item->app.name));
    }

    // 20. Open an application.
    if (const auto rest = restAfter(QStringLiteral("^(открой|запусти|включи|перейди в|переключись на|покажи|open|"
                                                   "launch|start|switch to)\\s+(приложение\\s+|программу\\s+)?"));
        rest && !rest->isEmpty()) {
        const auto item = findApp(*rest);
        if (!item) return done(L(QStringLiteral("Не нашёл приложение «%@»"), *rest));
        if (!desktop_.launch(item->app)) return done(L(QStringLiteral("Не удалось открыть %@"), item->app.name));
        return done(L(QStringLiteral("Открываю %@"), item->app.name));
    }

    // Reached by unknown phrases and by a bare verb such as "открой", whose pattern needs a word
    // after it. The phrase is quoted as cleaned, so the user sees what was actually matched.
    done(L(QStringLiteral("Не понял команду: «%@»"), cleaned));
}

}  // namespace voxtell
