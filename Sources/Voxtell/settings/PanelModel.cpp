/*
 * Backs the recorder panel page: it maps stored style and live-mode strings to picker positions
 * and back, and passes slider movements on to the preferences. A transparency change runs as
 * beginTransparencyEdit(), any number of editTransparency() calls, then endTransparencyEdit(),
 * with the real panel previewed in between. Values live in the bindings, and `changed` follows
 * their three keys and the compositor.
 */
#include "PanelModel.h"

#include "core/Localizer.h"
#include "core/Pref.h"
#include "core/Preferences.h"

#include <algorithm>
#include <vector>

namespace voxtell::settings {
namespace {

const QString kStyle = QStringLiteral("panelStyle");
const QString kTransparency = QStringLiteral("glassTransparency");
const QString kLiveMode = QStringLiteral("liveMode");

}  // namespace

// The live mode in force at construction is kept as a raw string and serves as the fallback
// whenever the key has no stored value.
PanelModel::PanelModel(Bindings& bindings, Services services, QObject* parent)
    : QObject(parent),
      bindings_(bindings),
      services_(std::move(services)),
      declaredLiveMode_(Enum<LiveMode>::raw(LiveModes::current(bindings.prefs()))) {
    connect(&bindings_, &Bindings::changed, this, [this](const QString& key) {
        if (key == kStyle || key == kTransparency || key == kLiveMode) Q_EMIT changed();
    });
    if (services_.compositing) connect(services_.compositing, &Compositing::changed, this, &PanelModel::changed);
}

// The returned span points into a static vector, so it stays valid after the call. A picker index
// is a position in this list, while the raw name is what gets stored.
std::span<const PickerItem> PanelModel::styleItems() {
    static const std::vector<PickerItem> items{
        {QStringLiteral("Стекло"), QStringLiteral("glass")},
        {QStringLiteral("Классическая"), QStringLiteral("classic")},
        {QStringLiteral("Мини"), QStringLiteral("mini")},
        {QStringLiteral("Чёлка"), QStringLiteral("notch")},
        {QStringLiteral("Скрытая"), QStringLiteral("hidden")},
    };
    return items;
}

int PanelModel::styleIndex() const { return bindings_.selectedIndex(kStyle, QStringLiteral("glass"), styleItems()); }

void PanelModel::pickStyle(int index) { bindings_.pick(kStyle, styleItems(), index); }

// An unset style counts as glass, matching the fallback in styleIndex(); an unknown stored value
// hides the slider.
bool PanelModel::showsTransparency() const {
    return bindings_.stringValue(kStyle, QStringLiteral("glass")) == QLatin1String("glass");
}

// A stored value outside the range is pulled in for display only: 1.4 reads as 1.0, and the
// preference is left alone.
double PanelModel::transparency() const { return std::clamp(bindings_.doubleValue(kTransparency, 0.7), 0.0, 1.0); }

void PanelModel::beginTransparencyEdit() {
    if (services_.previewPanel) services_.previewPanel(true);
}

void PanelModel::editTransparency(double value) { bindings_.edit(kTransparency, std::clamp(value, 0.0, 1.0)); }

// The edit is closed, which writes the file, before the preview is let go. Skipping this call
// would leave the panel shown.
void PanelModel::endTransparencyEdit() {
    bindings_.endEdit();
    if (services_.previewPanel) services_.previewPanel(false);
}

QString PanelModel::transparencyNote() const {
    if (!services_.compositing || services_.compositing->running()) return {};
    return L(
        QStringLiteral("Прозрачность видна только с композитором окон, а он сейчас не запущен: панель "
                       "будет непрозрачной."));
}

std::span<const PickerItem> PanelModel::liveModeItems() {
    static const std::vector<PickerItem> items = [] {
        std::vector<PickerItem> list;
        // Titles are left empty here; only the raw values matter for finding and storing the
        // selection, in the order of allCases().
        for (const LiveMode mode : Enum<LiveMode>::allCases()) list.push_back({{}, Enum<LiveMode>::raw(mode)});
        return list;
    }();
    return items;
}

int PanelModel::liveModeIndex() const { return bindings_.selectedIndex(kLiveMode, declaredLiveMode_, liveModeItems()); }

void PanelModel::pickLiveMode(int index) { bindings_.pick(kLiveMode, liveModeItems(), index); }

// Uses the same fallback as liveModeIndex(), so the note and the selected item agree when nothing
// is stored.
bool PanelModel::showsInlineNote() const {
    return bindings_.stringValue(kLiveMode, declaredLiveMode_) == Enum<LiveMode>::raw(LiveMode::inlineText);
}

}  // namespace voxtell::settings
