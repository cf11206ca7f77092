/*
 * Picks the user's text for a failed capture: the sound system's own message if there is one,
 * otherwise general advice.
 */
#include "recognition/CaptureBackend.h"

#include "core/Localizer.h"

namespace voxtell {

QString RecorderError::description() const {
    if (kind == Kind::platform && !detail.isEmpty()) return detail;
    return L(QStringLiteral("Микрофон недоступен — проверьте, какой микрофон выбран в настройках звука"));
}

}  // namespace voxtell
