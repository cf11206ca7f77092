#pragma once

#include "DesktopActions.h"
#include "core/Records.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace voxtell {

class Preferences;

// Spoken desktop commands: web and video searches, web sites, volume and media keys,
// common key combinations, quitting and opening applications. Lives on the main thread.
class MacCommands : public QObject {
    Q_OBJECT
public:
    struct Item {
        AppEntry app;
        QStringList keys;  // phonetic keys of its distinct names and aliases
    };
    struct Options {
        QString videoSearchBase = QStringLiteral("https://www.youtube.com/results?search_query=");
        QString webSearchBase = QStringLiteral("https://www.google.com/search?q=");
        int keyDelayMs = 150;
    };
    using UserDictionary = std::function<QList<Replacement>()>;

    MacCommands(DesktopActions& desktop, KeyPresser& keys, const Preferences& prefs, UserDictionary dictionary,
                Options options, QObject* parent = nullptr);

    // The preference `macCommandsOn`; missing or not a Boolean counts as on.
    static bool enabled(const Preferences& prefs);

    // Spoken Russian names of common applications, by the application's English name.
    static const QHash<QString, QStringList>& aliases();

    // Carries out the first rule that fires; `done` gets the notice (at once, or once the keys it
    // presses have gone out, or did not). `asker`: the dictation the command is for; its keys go
    // only while it is wanted, and a command cancelled before they went is told nothing.
    void execute(const QString& text, std::function<void(QString notice)> done, AskerRef asker = {});

    // The installed application a spoken name means best.
    std::optional<Item> findApp(const QString& name);
    // Scanned once and kept for the life of the process.
    const QList<Item>& installedApps();

private:
    QString openSearch(const QString& base, const QString& query, const QString& label);
    QString openAddress(const QUrl& url, const QString& shown, const QString& notice);

    DesktopActions& desktop_;
    KeyPresser& keys_;
    const Preferences& prefs_;
    UserDictionary dictionary_;
    Options options_;
    std::optional<QList<Item>> apps_;
};

}  // namespace voxtell
