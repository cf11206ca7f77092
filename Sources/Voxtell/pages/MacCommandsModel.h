#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace voxtell::pages {

// What the desktop lets the spoken commands do, as last seen.
struct CommandAccess {
    bool keysPostable = false;      // the X server takes synthetic keys (XTest)
    std::optional<bool> readingOn;  // the desktop's accessibility switch; none until asked
    bool operator==(const CommandAccess&) const = default;
};

// What became of "Включить": the switch is on; it could not be set and the settings opened;
// neither worked.
enum class ReadingOutcome { switchedOn, settingsOpened, nothingOpened };

// The desktop behind the commands page's card: the composition root owns it and tells the
// page when what it allows changes.
class CommandAccessSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual CommandAccess access() const = 0;
    // While the handle lives, what the desktop allows is asked again and again.
    virtual std::shared_ptr<void> watch() = 0;
    // Sets the accessibility switch, else opens the settings where it lives; answers on the
    // main thread.
    virtual void turnOnReading(std::function<void(ReadingOutcome)> done) = 0;
    // The desktop's accessibility settings; false when nothing opened.
    virtual bool openSettings() = 0;

Q_SIGNALS:
    void accessChanged();
};

// The card at the top of the commands page. Its state follows the keys (the commands press
// keys and media keys); its button, the accessibility switch.
struct CommandAccessCard {
    enum class Action { openSettings, turnOnReading };
    bool ready = false;
    QString symbol;
    QString title;
    QString detail;  // empty when the title says all
    QString readingLine;  // the switch's state; empty until it is known
    QString button;
    bool primary = false;
    Action action = Action::openSettings;
};

// One group of example phrases.
struct CommandGroup {
    const char* title;    // through L
    const char* symbol;   // a symbol name of SymbolIcons
    QStringList phrases;  // shown as they are in every language
};

namespace MacCommandsModel {

CommandAccessCard card(const CommandAccess& access);
// The line under the card after "Включить" or "Открыть настройки", with the switch as the card
// shows it (`readingOn`); empty when there is nothing to say.
QString outcomeLine(ReadingOutcome outcome, bool readingOn);

// The example groups, in order.
std::span<const CommandGroup> groups();
// A group's phrases as the page shows them: in the interface language where the commands
// understand it, English elsewhere (they know Russian and English words).
QStringList shownPhrases(const CommandGroup& group);
// The phrases in rows of three by count, the last row holding what remains.
QList<QStringList> rows(const QStringList& items);

}  // namespace MacCommandsModel

}  // namespace voxtell::pages
