#pragma once

#include "Bindings.h"
#include "core/Compositing.h"

#include <QObject>
#include <QString>

#include <functional>
#include <span>

namespace voxtell::settings {

// The recorder panel page's state and actions: the panel style, the glass's transparency and
// the live-text mode. The panel and the dictation controller read the keys when they need
// them. Main thread.
class PanelModel : public QObject {
    Q_OBJECT
public:
    struct Services {
        // Shows the real panel while the slider is held (true) and lets it go (false).
        std::function<void(bool)> previewPanel;
        // Whether a compositing manager runs, followed as one starts or stops: without one no
        // window can be see-through. None: taken to run.
        const Compositing* compositing = nullptr;
    };

    PanelModel(Bindings& bindings, Services services, QObject* parent = nullptr);

    // The styles in their order with their titles, valued by their raw names.
    static std::span<const PickerItem> styleItems();
    // -1 for a stored value no style has.
    int styleIndex() const;
    void pickStyle(int index);

    bool showsTransparency() const;
    double transparency() const;
    // Slider steps change the value for every reader at once (the previewed panel follows);
    // the file is written when the slider is let go.
    void beginTransparencyEdit();
    void editTransparency(double value);
    void endTransparencyEdit();
    // Said on the card while nothing can make the glass see-through; empty otherwise. `changed`
    // tells when that turns.
    QString transparencyNote() const;

    static std::span<const PickerItem> liveModeItems();
    int liveModeIndex() const;
    void pickLiveMode(int index);
    bool showsInlineNote() const;

Q_SIGNALS:
    void changed();

private:
    Bindings& bindings_;
    Services services_;
    QString declaredLiveMode_;
};

}  // namespace voxtell::settings
