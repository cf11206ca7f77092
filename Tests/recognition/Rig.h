/*
 * Builds a Transcriber on fake engines, audio files, filter and Russian model, so tests can follow
 * loading and release without real models. The constructor prepares folders, preferences and
 * fakes, then hands over callbacks that read the Rig's own fields when called. A test sets pins,
 * hooks or failures first, plants model files and starts a load, then looks at which engines were
 * created. The callbacks hold a pointer to the Rig, so it must stay in place while its transcriber
 * lives.
 */
#pragma once

#include "Fakes.h"
#include "core/Preferences.h"
#include "core/Storage.h"
#include "recognition/Transcriber.h"
#include "support/Await.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QHash>
#include <QJsonValue>
#include <QRegularExpression>
#include <QFile>
#include <QMutex>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace voxtell::test {

// Waits for a future that yields an Outcome. A timeout, a cancellation or a missing result is
// recorded as a test failure and returned as an error, because calling result() then could block
// or have nothing to return. The caller goes on, so it must still check the value.
template <typename T>
T awaitOutcome(QFuture<T> future, voxtell::test::Bound ms = 20000) {
    const bool done = voxtell::test::waitUntil([&] { return future.isFinished(); }, ms);
    if (!done || future.isCanceled() || future.resultCount() == 0) {
        ADD_FAILURE() << "future did not finish";
        return T(std::unexpected(RecognitionError{RecognitionError::Kind::cancelled, QStringLiteral("timeout")}));
    }
    return future.result();
}

inline QString diagnostics() {
    return QString::fromUtf8(readFile(Storage::dataFolder() + QStringLiteral("/diagnostics.log")));
}

// A recogniser on fake engines: the dictation engine for prewarmed loads, the file engine
// for the usual model without prewarm, the accurate engine for the accurate model's folder.
struct Rig {
    // `network`: where downloads go; default the recogniser's own client, through the download
    // helper.
    explicit Rig(std::chrono::milliseconds release = std::chrono::seconds(600), bool accuratePresent = false,
                 NetworkClient* network = nullptr) {
        base = freshFolder(QStringLiteral("models"));
        // Planted before the transcriber exists, so the accurate model is there from its
        // construction on.
        if (accuratePresent) {
            const QString folder = WhisperModels::folder(base, WhisperModels::accurateModelID);
            QDir().mkpath(folder);
            writeFile(folder + QStringLiteral("/config.json"), "{}");
        }
        prefs = std::make_unique<Preferences>(freshFolder(QStringLiteral("prefs")) + QStringLiteral("/p.json"));
        audio = std::make_shared<FakeAudioFiles>();
        filter = std::make_shared<FakePhantomFilter>();
        russian = std::make_shared<FakeRussian>();
        russian->modelStatus = ModelStatus::notDownloaded();
        TranscriberOptions o;
        o.downloadBase = base;
        o.fileEngineRelease = release;
        o.network = network;
        o.clock = [this] { return clock.now(); };
        o.seams = RecognitionSeams{audio, filter, nullptr, russian};
        // The catalog's files with the pins a test sets; the rest are not pinned.
        o.modelFiles = [this](const QString& id) -> std::optional<WhisperModels::File> {
            auto file = WhisperModels::file(id);
            // Looked up at each call, so pins may be set after construction. An id without an
            // entry gets an empty digest in place of the catalog's.
            if (file) file->sha1 = pins.value(id);
            return file;
        };
        o.engineFactory = [this](const QString& folder, bool prewarm) -> Outcome<std::shared_ptr<WhisperEngine>> {
            // Called before the lock is taken, so a hook may block or call createdEngines()
            // without a deadlock on the mutex.
            if (beforeCreate) beforeCreate(QDir(folder).dirName());
            QMutexLocker lock(&mutex);
            // Recorded before the failure check, so failed attempts are listed too. A prewarmed
            // load of the base model reads "openai_whisper-base+prewarm".
            created << QDir(folder).dirName() + (prewarm ? QStringLiteral("+prewarm") : QString());
            // The folder is checked before prewarm, so the accurate model gets its own engine
            // either way.
            if (folder.endsWith(WhisperModels::accurateModelID)) {
                if (accurateFails)
                    return std::unexpected(RecognitionError{RecognitionError::Kind::engine, QStringLiteral("broken")});
                return std::shared_ptr<WhisperEngine>(accurate);
            }
            return std::shared_ptr<WhisperEngine>(prewarm ? dictation : file);
        };
        // Made last, when everything its callbacks read is in place.
        transcriber = std::make_unique<Transcriber>(*prefs, std::move(o));
    }

    // Plants a config and the file it names. The content is filler: the engine factory above looks
    // only at the folder's name.
    void makePresent(const QString& id) {
        const QString folder = transcriber->folderFor(id);
        QDir().mkpath(folder);
        writeFile(folder + QStringLiteral("/config.json"), R"({"file":"ggml.bin"})");
        writeFile(folder + QStringLiteral("/ggml.bin"), QByteArray(1000, 'x'));
    }

    void loadDictation(const QString& id = QStringLiteral("openai_whisper-base")) {
        makePresent(id);
        transcriber->prepare(id);
        EXPECT_TRUE(voxtell::test::waitUntil([&] { return transcriber->status().isReady(); }, 5000));
    }

    QStringList createdEngines() {
        QMutexLocker lock(&mutex);
        // The copy is made while the lock is held, because the loader thread may be appending.
        return created;
    }

    ManualClock clock;  // the release delay's; its timer only prompts a look at it
    QString base;
    std::unique_ptr<Preferences> prefs;
    std::shared_ptr<FakeAudioFiles> audio;
    std::shared_ptr<FakePhantomFilter> filter;
    std::shared_ptr<FakeRussian> russian;
    std::shared_ptr<FakeEngine> dictation = std::make_shared<FakeEngine>(QStringLiteral("dictation"));
    std::shared_ptr<FakeEngine> file = std::make_shared<FakeEngine>(QStringLiteral("file"));
    std::shared_ptr<FakeEngine> accurate = std::make_shared<FakeEngine>(QStringLiteral("accurate"));
    // Read when the factory runs, so set it before the load starts.
    bool accurateFails = false;
    QHash<QString, QByteArray> pins;  // model id → pinned SHA-1
    // Runs on the loader thread before an engine is made (by model id).
    std::function<void(const QString&)> beforeCreate;
    QMutex mutex;
    QStringList created;
    // Declared last and therefore destroyed first, while the clock, the mutex and the fakes its
    // callbacks use still exist.
    std::unique_ptr<Transcriber> transcriber;
};

}  // namespace voxtell::test

// GoogleTest finds this by argument-dependent lookup, so it must stand in QString's own global
// namespace, not in voxtell::test. It makes failed comparisons show readable text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
