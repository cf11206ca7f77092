/*
 * Exposes four stored settings through a shared binding layer and keeps no copy of them: getters
 * read the layer with a default, setters write through it. The layer's change signal, filtered by
 * key, becomes this model's single signal. The layer is held by reference, so it must outlive
 * every use of the model.
 */
#include "TextStyleModel.h"

namespace voxtell::settings {
namespace {

const QString kSounds = QStringLiteral("removeSounds");
const QString kParasites = QStringLiteral("removeParasites");
const QString kWords = QStringLiteral("parasiteWords");
const QString kRules = QStringLiteral("appRulesOn");

}  // namespace

TextStyleModel::TextStyleModel(Bindings& bindings, QObject* parent) : QObject(parent), bindings_(bindings) {
    // The setters emit nothing themselves, so a further key must join this test for its changes to
    // be announced.
    connect(&bindings_, &Bindings::changed, this, [this](const QString& key) {
        if (key == kSounds || key == kParasites || key == kWords || key == kRules) Q_EMIT changed();
    });
}

bool TextStyleModel::removeSounds() const { return bindings_.boolValue(kSounds, true); }
void TextStyleModel::setRemoveSounds(bool on) { bindings_.set(kSounds, on); }
bool TextStyleModel::removeParasites() const { return bindings_.boolValue(kParasites, false); }
void TextStyleModel::setRemoveParasites(bool on) { bindings_.set(kParasites, on); }
QString TextStyleModel::parasiteWords() const { return bindings_.stringValue(kWords, QString()); }
void TextStyleModel::editParasiteWords(const QString& words) { bindings_.edit(kWords, words); }
void TextStyleModel::endWordsEdit() { bindings_.endEdit(); }
bool TextStyleModel::appRulesOn() const { return bindings_.boolValue(kRules, true); }
void TextStyleModel::setAppRulesOn(bool on) { bindings_.set(kRules, on); }

}  // namespace voxtell::settings
