#pragma once

#include "core/ModelDownloader.h"
#include "recognition/RecognitionSeams.h"
#include "recognition/RussianRecognizer.h"

#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <vector>

namespace voxtell {

class NetworkClient;
class Preferences;

// One file of the Russian model: the file as the hub serves it, and, when its exact size is
// not known beforehand, the bytes it is expected to take, for progress only.
struct GigaAMFile {
    ModelFile file;
    qint64 progressBytes = 0;  // the exact size when known, else an estimate
};

struct GigaAMOptions {
    QString folder;                    // default: <data folder>/GigaAM
    NetworkClient* network = nullptr;  // default: one of its own
    std::vector<GigaAMFile> files;     // default: GigaAM::defaultFiles()
    // Builds the recogniser off the main thread; default: the recogniser on ONNX Runtime.
    RussianRecognizerLoader loader;
    // Turn the recognised words into the shown text and into timed segments; default: the
    // recogniser's own.
    std::function<QString(const QString&)> tidy;
    std::function<std::vector<TimedSegment>(const std::vector<TimedWord>&)> segments;
};

// The local Russian model: downloads its files from a hub repository into its folder, builds
// the recogniser from them off the main thread and keeps it, and deletes it all on request.
// Main thread; `statusChanged` follows every change of `status()`.
//
// Runs are counted: `deleteModel` starts a new generation, and whatever a download or a load
// of an earlier generation reports afterwards is dropped, so a deleted model stays deleted and
// a download stopped by the user is no failure.
class GigaAM : public RussianModel {
    Q_OBJECT
public:
    using Options = GigaAMOptions;

    // The preference that names the hub repository, and its default.
    static inline const QString repositoryKey = QStringLiteral("gigaamRepository");
    static inline const QString defaultRepository = QStringLiteral("vardo/gigaam-v3-onnx");
    // The preference of the threads inside one model operator (absent or 0: the runtime's).
    static inline const QString threadsKey = QStringLiteral("gigaamThreads");
    // The record of the checked files, beside them in the model folder.
    static inline const QString recordName = QStringLiteral("checked.json");

    GigaAM(Preferences& prefs, Options options = {}, QObject* parent = nullptr);
    ~GigaAM() override;

    // The default repository's files in download order.
    static std::vector<GigaAMFile> defaultFiles();
    static QString defaultFolder();  // <data folder>/GigaAM

    // The preference `gigaamEnabled`: only a stored Boolean true counts.
    static bool isEnabled(const Preferences& prefs);
    // The recogniser's four files all exist in `folder` (existence only).
    static bool isDownloaded(const QString& folder);
    bool isDownloaded() const { return isDownloaded(folder_); }
    QString folder() const { return folder_; }
    // The bytes of a whole download: the file table's sizes (estimates where not known).
    qint64 downloadBytes() const;
    // The same for the default table: the size every page shows for the model.
    static qint64 defaultDownloadBytes();

    // RussianModel
    bool enabled() const override { return isEnabled(prefs_); }
    void prepare() override;
    ModelStatus status() const override { return status_; }
    bool hasRecognizer() const override { return bool(recognizer_); }
    QFuture<Outcome<Result>> transcribe(std::vector<float> samples) override;
    QString tidy(const QString& text) const override;
    std::vector<TimedSegment> segments(const std::vector<TimedWord>& words) const override;

    // Stops a download or load under way, drops the recogniser, removes the model folder,
    // switches the model off and sets `notDownloaded`.
    void deleteModel();

private:
    void run(quint64 generation);
    void fetch(quint64 generation, size_t index);
    void load(quint64 generation);
    void fail(quint64 generation, const QString& message);
    void setStatus(ModelStatus status);
    // The size of a file in place that counts as complete, or -1.
    qint64 completeSize(const GigaAMFile& entry) const;
    void record(const ModelDownloader::Fetched& fetched);
    // A file complete at `size` bytes: done, and its estimate replaced in the total.
    void countDone(const GigaAMFile& entry, qint64 size);

    Preferences& prefs_;
    QString folder_;
    NetworkClient* network_;
    std::vector<GigaAMFile> files_;
    RussianRecognizerLoader loader_;
    std::function<QString(const QString&)> tidy_;
    std::function<std::vector<TimedSegment>(const std::vector<TimedWord>&)> segments_;

    ModelStatus status_;
    std::shared_ptr<RussianRecognizer> recognizer_;
    quint64 generation_ = 0;
    bool running_ = false;  // a preparation of the current generation is under way
    QPointer<ModelDownloader> download_;
    qint64 doneBytes_ = 0;
    qint64 totalBytes_ = 0;
    QThreadPool loaders_;
};

}  // namespace voxtell
