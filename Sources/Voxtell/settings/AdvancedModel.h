#pragma once

#include "Bindings.h"
#include "ai/MCPSectionModel.h"

#include <QDateTime>
#include <QList>
#include <QObject>

#include <functional>
#include <optional>

namespace voxtell {
class Library;
struct Transcript;
}  // namespace voxtell

namespace voxtell::settings {

// How many history entries a retention of `days` removes at `now`: those dated before
// now − days × 86,400 s (one dated exactly at the cut-off stays), but for the dictations whose
// kept recordings are still to be recognised (`Library::expires`).
int entriesOlderThan(const QList<Transcript>& history, int days, const QDateTime& now);

// The advanced page's state and actions. The Dock switch has no place on Linux: `showDock`
// is neither shown nor written. Main thread.
class AdvancedModel : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    AdvancedModel(Bindings& bindings, Library& library, ConfirmDialog confirm, Clock clock = {},
                  QObject* parent = nullptr);

    bool openAtLaunch() const;
    void setOpenAtLaunch(bool on);
    bool debugLogging() const;
    void setDebugLogging(bool on);

    // "1 день" … "Всегда", valued 1, 3, 7, 14, 30 and 0.
    static std::span<const PickerItem> retentionItems();
    // -1 for a stored value no item has.
    int retentionIndex() const;
    // A period that removes entries asks first, naming how many; a refusal keeps the period
    // and the history as they were. A new period of days prunes at once (the history is
    // written even when nothing goes).
    void pickRetention(int index);

Q_SIGNALS:
    void changed();

private:
    Bindings& bindings_;
    Library& library_;
    ConfirmDialog confirm_;
    Clock clock_;
};

}  // namespace voxtell::settings
