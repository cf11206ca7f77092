/*
 * Backs the mode list with the preference store instead of a copy of its own: the chosen row is
 * worked out from `dictationMode` on each call, and a selection is written straight back.
 * Preference changes and AI module changes are merged into one `changed` signal, after which a
 * view asks for the selected row and the notice again. The cycle hint is the exception, as it is
 * built once in the constructor.
 */
#include "ModesModel.h"

#include "AIModule.h"
#include "core/Localizer.h"
#include "core/Preferences.h"

#include <QJsonValue>

namespace voxtell::pages {

ModesModel::ModesModel(Preferences& prefs, AIModule& module, const std::function<QString()>& cycleKeys, QObject* parent)
    : QObject(parent), prefs_(prefs), module_(module) {
    const QString keys = cycleKeys ? cycleKeys() : QString();
    // The hint is formatted here once, so a hotkey combination changed later does not show until a
    // new model is made. With no callback or an empty combination it stays empty.
    if (!keys.isEmpty())
        cycleHint_ = L(QStringLiteral("Переключать режим: %@ или в меню значка Voxtell на панели задач."), keys);
    connect(&prefs_, &Preferences::changed, this, [this](const QString& key) {
        // Other preference keys are dropped here, so unrelated settings cause no refresh.
        if (key == QLatin1String("dictationMode")) Q_EMIT changed();
    });
    connect(&module_, &AIModule::changed, this, &ModesModel::changed);
}

int ModesModel::selectedRow() const {
    const QString key = QStringLiteral("dictationMode");
    // The stored value wins, then the registered default, and `plain` stands in when neither
    // exists. The fallback covers absence only: a stored string that matches no mode is not
    // replaced and ends in -1.
    std::optional<QJsonValue> value = prefs_.storedValue(key);
    if (!value) value = prefs_.registeredValue(key);
    const QString stored = value ? value->toString() : QStringLiteral("plain");
    const auto modes = DictationModes::allCases();
    // The index is a position in `allCases()`, so a view that uses it must build its rows in that
    // same order.
    for (size_t i = 0; i < modes.size(); ++i)
        if (DictationModes::raw(modes[i]) == stored) return int(i);
    return -1;
}

void ModesModel::select(DictationMode mode) { prefs_.set(QStringLiteral("dictationMode"), DictationModes::raw(mode)); }

bool ModesModel::showsAINotice() const { return !module_.ready(); }

QString ModesModel::symbol(DictationMode mode) {
    switch (mode) {
    case DictationMode::plain: return QStringLiteral("text.alignleft");
    case DictationMode::message: return QStringLiteral("bubble.left");
    case DictationMode::email: return QStringLiteral("envelope");
    case DictationMode::tasks: return QStringLiteral("checklist");
    case DictationMode::promptChat: return QStringLiteral("text.bubble");
    case DictationMode::promptMedia: return QStringLiteral("photo.on.rectangle.angled");
    case DictationMode::code: return QStringLiteral("chevron.left.forwardslash.chevron.right");
    }
    // Reached only by a value outside the listed cases. Having no `default` label lets compiler
    // switch warnings point at a mode added without a symbol.
    return {};
}

QList<ModesModel::Example> ModesModel::examples() {
    return {
        // Spoken phrases the prefixes understand, in the interface language where they do (the
        // prefixes know Russian and English words).
        {L(QStringLiteral("«Переведи на английский: встретимся в четверг»")), L(QStringLiteral("вставится перевод"))},
        {L(QStringLiteral("«Сделай вежливо: пришли файл»")), L(QStringLiteral("вежливая формулировка"))},
        {L(QStringLiteral("«Промт для Kling: герой бежит на закате»")), L(QStringLiteral("промт по правилам Kling"))},
        {L(QStringLiteral("«Письмом: договорились, переносим на пятницу»")), L(QStringLiteral("готовое письмо"))},
    };
}

}  // namespace voxtell::pages
