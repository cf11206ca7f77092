#pragma once

#include "Bindings.h"
#include "recognition/AudioDevices.h"

#include <QObject>
#include <QString>

#include <functional>
#include <span>
#include <vector>

class QThreadPool;

namespace voxtell::settings {

// The dictation page's own rows: the speech language, translation, the volume while
// recording, media and notes. The dictation controller reads the keys when it needs them;
// the page itself acts only on a new speech language. Main thread.
class DictationModel : public QObject {
    Q_OBJECT
public:
    struct Services {
        // Prepares the local Russian model when it is on and the speech language is Russian.
        std::function<void()> updateGigaAM;
        // The local AI model is downloaded and ready.
        std::function<bool()> aiReady;
        // The combination of the translation hotkey as the hotkeys page shows it; empty when
        // it has none.
        std::function<QString()> translateKeys;
    };

    DictationModel(Bindings& bindings, Services services, QObject* parent = nullptr);

    // The speech languages in their order, each by its own name ("Автоопределение" through
    // L); the titles are shown as they are.
    static std::span<const PickerItem> languageItems();
    int languageIndex() const;
    // Stores the language; a new one prepares the Russian model when that applies.
    void pickLanguage(int index);

    // The translation targets by their own names (shown as they are).
    static std::span<const PickerItem> targetItems();
    int targetIndex() const;
    void pickTarget(int index);

    bool translateAlways() const;
    void setTranslateAlways(bool on);
    QString translateHint() const;

    // The AI module is the one engine offered; a stored "apple" (the system translator
    // elsewhere, which Linux lacks) is the AI module, as the dictation treats it, and shows as
    // such. Titles through L.
    std::vector<PickerItem> engineItems() const;
    int engineIndex() const;
    void pickEngine(int index);
    // The AI module's download prompt shows under the card: the AI module translates and its
    // model is not ready.
    bool showsAIHint() const;

    static std::span<const PickerItem> duckItems();
    int duckIndex() const;
    void pickDuck(int index);

    bool pauseMedia() const;
    void setPauseMedia(bool on);
    bool notesWhenNoField() const;
    void setNotesWhenNoField(bool on);

    // The AI module's state changed.
    void aiChanged() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();

private:
    Bindings& bindings_;
    Services services_;
};

// "Микрофон и звук": the microphone, the input boost, silence trimming and the cues. The
// device list is read off the main thread (a stalled sound server holds the call until its
// time-out), when the section is built and whenever the picker opens. Main thread.
class SoundModel : public QObject {
    Q_OBJECT
public:
    struct Services {
        // None: only the two fixed entries.
        AudioDevices* devices = nullptr;
        // Where the list is read; the global pool when none.
        QThreadPool* pool = nullptr;
        // No dictation is recording or being recognised.
        std::function<bool()> idle;
        // Prepares capture on the chosen device, so that the next dictation starts at once.
        std::function<void()> warmUp;
        // Plays a cue at a volume (0–1).
        std::function<void(const QString& cue, double volume)> play;
    };

    SoundModel(Bindings& bindings, Services services, QObject* parent = nullptr);

    // The picker's entries: the built-in microphone, the system's input, then every device
    // that is not built in (Bluetooth ones marked), valued by their uid.
    static std::vector<PickerItem> micItems(const std::vector<AudioDevices::Device>& devices);
    const std::vector<PickerItem>& mics() const { return mics_; }
    // -1 for a stored device that is not in the list (yet).
    int micIndex() const;
    // Stores the choice; a new one warms the recorder up while no dictation runs.
    void pickMic(int index);

    // Reads the device list again; the answer comes with `devicesChanged`. A call while a
    // reading is under way asks for one more after it.
    void listDevices();
    bool listing() const { return listing_; }

    bool boostMic() const;
    void setBoostMic(bool on);
    bool trimSilence() const;
    void setTrimSilence(bool on);
    bool soundsOn() const;
    void setSoundsOn(bool on);

    double volume() const;
    void editVolume(double value);
    // The slider was let go: the file is written and "Tink" plays at the new volume.
    void endVolumeEdit();

Q_SIGNALS:
    void changed();
    void devicesChanged();

private:
    Bindings& bindings_;
    Services services_;
    std::vector<PickerItem> mics_;
    bool listing_ = false;
    bool listAgain_ = false;
};

// One row of "Голосовые команды": the switch's key, its title, what to say and what it does.
struct CommandRow {
    const char* key;
    const char* title;
    const char* say;
    const char* does;
};

// The six command switches; each key reads true until the user turns it off.
std::span<const CommandRow> commandRows();

// "Точность": the dictionary and screen hints, the permission note and the privacy note.
// Main thread.
class AccuracyModel : public QObject {
    Q_OBJECT
public:
    struct Services {
        // The desktop lets us read other windows' text (the accessibility bus answers).
        std::function<bool()> axAllowed;
        std::function<void()> openAccessibilitySettings;
    };

    AccuracyModel(Bindings& bindings, Services services, QObject* parent = nullptr);

    bool dictionaryHint() const;
    void setDictionaryHint(bool on);
    bool screenContext() const;
    void setScreenContext(bool on);

    // Screen text is asked for but cannot be read.
    bool showsPermissionNote() const;
    void openAccessibilitySettings();
    // Where screen text goes: it stays on the computer, unless cloud recognition is on, which
    // sends the words picked from it with the recording as its hint.
    QString privacyNote() const;

    // The permission changed.
    void permissionChanged() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();

private:
    Bindings& bindings_;
    Services services_;
};

}  // namespace voxtell::settings
