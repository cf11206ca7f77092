// The recorder panel page's model: which parts show for the stored values, the slider's
// preview calls and its coalesced writes, and the note without a compositor.
#include "core/Preferences.h"
#include "settings/Bindings.h"
#include "settings/PanelModel.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace voxtell;
using namespace voxtell::settings;

namespace {

struct PanelRig {
    QString file = test::freshFolder(QStringLiteral("panel-model")) + QStringLiteral("/prefs.json");
    Preferences prefs{file};
    Bindings bindings{prefs, 60'000};  // the file is written only at the end of an edit here
    QList<bool> previews;
    Compositing compositing;
    std::optional<PanelModel> model;
    PanelRig() {
        model.emplace(bindings, PanelModel::Services{.previewPanel = [this](bool on) { previews << on; },
                                                     .compositing = &compositing});
    }
    QJsonObject onDisk() const {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }
};

}  // namespace

TEST(PanelModel, StoredValuesSelectTilesRowsAndTheirNotes) {
    const struct {
        std::optional<QString> style, liveMode;
        int styleIndex, modeIndex;
        bool glassCard, inlineNote;
    } cases[] = {
        {std::nullopt, std::nullopt, 0, 0, true, false},
        {QStringLiteral("classic"), QStringLiteral("panel"), 1, 1, false, false},
        {QStringLiteral("hidden"), QStringLiteral("inline"), 4, 3, false, true},
        {QStringLiteral("glass"), QStringLiteral("cursor"), 0, 2, true, false},
        // Values no case has select nothing and hide the card and the note.
        {QStringLiteral("bubble"), QStringLiteral("everywhere"), -1, -1, false, false},
    };
    for (const auto& c : cases) {
        PanelRig r;
        if (c.style) r.prefs.set(QStringLiteral("panelStyle"), *c.style);
        if (c.liveMode) r.prefs.set(QStringLiteral("liveMode"), *c.liveMode);
        r.model.emplace(r.bindings, PanelModel::Services{});
        const std::string what = c.style.value_or("(none)").toStdString();
        EXPECT_EQ(r.model->styleIndex(), c.styleIndex) << what;
        EXPECT_EQ(r.model->liveModeIndex(), c.modeIndex) << what;
        EXPECT_EQ(r.model->showsTransparency(), c.glassCard) << what;
        EXPECT_EQ(r.model->showsInlineNote(), c.inlineNote) << what;
    }
    PanelRig r;
    r.model->pickStyle(2);
    EXPECT_EQ(r.onDisk().value("panelStyle").toString(), "mini");
    EXPECT_FALSE(r.model->showsTransparency());
    r.model->pickLiveMode(3);
    EXPECT_EQ(r.onDisk().value("liveMode").toString(), "inline");
    EXPECT_TRUE(r.model->showsInlineNote());
    // The legacy switch is never written.
    EXPECT_FALSE(r.prefs.storedValue(QStringLiteral("liveText")));
}

TEST(PanelModel, TheSliderPreviewsThePanelAndWritesTheFileWhenLetGo) {
    PanelRig r;
    EXPECT_DOUBLE_EQ(r.model->transparency(), 0.7);
    r.model->beginTransparencyEdit();
    for (double v : {0.6, 0.5, 0.25}) r.model->editTransparency(v);
    r.model->editTransparency(1.4);
    EXPECT_DOUBLE_EQ(r.model->transparency(), 1.0);
    r.model->editTransparency(0.2);
    EXPECT_DOUBLE_EQ(r.prefs.doubleValue(QStringLiteral("glassTransparency"), 0), 0.2);
    EXPECT_FALSE(r.onDisk().contains("glassTransparency"));
    r.model->endTransparencyEdit();
    EXPECT_DOUBLE_EQ(r.onDisk().value("glassTransparency").toDouble(), 0.2);
    EXPECT_EQ(r.previews, (QList<bool>{true, false}));
}

// The note follows a compositing manager that stops or starts while the page is open.
TEST(PanelModel, WithoutACompositorTheCardSaysTransparencyCannotShow) {
    PanelRig r;
    QSignalSpy changed(&*r.model, &PanelModel::changed);
    EXPECT_TRUE(r.model->transparencyNote().isEmpty());
    r.compositing.setRunning(false);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_FALSE(r.model->transparencyNote().isEmpty());
    r.compositing.setRunning(true);
    EXPECT_EQ(changed.size(), 2);
    EXPECT_TRUE(r.model->transparencyNote().isEmpty());
}
