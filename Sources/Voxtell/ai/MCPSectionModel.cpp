/*
 * Holds the state of the agent connection section and announces changes to it through one signal,
 * `changed`. The switches are not stored here: setters write to Preferences, and its change signal
 * comes back through the constructor's connection. Connecting and disconnecting go through the
 * installer, and these actions and copying emit `changed` themselves after updating the state.
 */
#include "MCPSectionModel.h"

#include "core/Localizer.h"
#include "core/Preferences.h"
#include "core/TextInsertion.h"

namespace voxtell {

// `claudeConnected_` is read from the member `installer_`, as the parameter has been moved from by
// then. This relies on `installer_` being declared before it.
MCPSectionModel::MCPSectionModel(Preferences& prefs, MCPInstaller installer, Clipboard& clipboard,
                                 ConfirmDialog confirm, QObject* parent)
    : QObject(parent),
      prefs_(prefs),
      installer_(std::move(installer)),
      clipboard_(clipboard),
      confirm_(std::move(confirm)),
      claudeConnected_(installer_.isInClaudeDesktop()) {
    connect(&prefs_, &Preferences::changed, this, [this](const QString& key) {
        // Other preferences do not concern the section, so their changes are not passed on.
        if (key == QLatin1String(kEnabledKey) || key == QLatin1String(kVideoKey)) Q_EMIT changed();
    });
}

bool MCPSectionModel::enabled() const { return prefs_.boolValue(QLatin1String(kEnabledKey), false); }
bool MCPSectionModel::videoEnabled() const { return prefs_.boolValue(QLatin1String(kVideoKey), false); }
void MCPSectionModel::setEnabled(bool on) { prefs_.set(QLatin1String(kEnabledKey), on); }
void MCPSectionModel::setVideoEnabled(bool on) { prefs_.set(QLatin1String(kVideoKey), on); }

void MCPSectionModel::connectClaude() {
    const Confirmation question{
        .message = L(QStringLiteral("Подключить Voxtell к Claude?")),
        .informative = L(QStringLiteral("Voxtell добавит себя в настройки приложения Claude. Claude сможет "
                                        "пользоваться тем, что вы разрешили выше, когда вы его об этом попросите. "
                                        "Отключить можно здесь же.")),
        .confirm = L(QStringLiteral("Подключить")),
        .cancel = L(QStringLiteral("Отмена")),
    };
    // Without a dialog there is no consent, so nothing is written. A refusal also leaves the
    // previous message and emits nothing.
    if (!confirm_ || !confirm_(question)) return;
    if (const auto added = installer_.addToClaudeDesktop(); added) {
        claudeConnected_ = true;
        message_ = L(QStringLiteral("Готово! Перезапустите Claude — Voxtell появится в списке подключений."));
    } else {
        // `claudeConnected_` keeps its value here: a failed write leaves an earlier entry in
        // place.
        message_ = L(QStringLiteral("Не получилось: %@"), LafterColon(added.error()));
    }
    Q_EMIT changed();
}

void MCPSectionModel::disconnectClaude() {
    installer_.removeFromClaudeDesktop();
    // The removal reports no failure, so the file is asked whether the entry is really gone.
    claudeConnected_ = installer_.isInClaudeDesktop();
    Q_EMIT changed();
}

void MCPSectionModel::copy(const QString& command) {
    clipboard_.setText(command);
    message_ = L(QStringLiteral("Команда скопирована — вставьте её в терминал и нажмите Enter."));
    Q_EMIT changed();
}

}  // namespace voxtell
