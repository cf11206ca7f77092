#include "recognition/GigaAM.h"

#include "core/DiagnosticsLog.h"
#include "core/Http.h"
#include "core/Localizer.h"
#include "core/Preferences.h"
#include "core/Storage.h"
#include "recognition/GigaAMRecognizer.h"
#include "recognition/WhisperModels.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtConcurrent>

namespace voxtell {

namespace {

const QString kEnabledKey = QStringLiteral("gigaamEnabled");

// The record of the checked files: file name → size and SHA-256. Missing or unreadable: empty.
QJsonObject readRecords(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.read(1 << 20)).object();
}

// The recogniser on ONNX Runtime, as the model object holds it.
class OnnxRussianRecognizer : public RussianRecognizer {
public:
    explicit OnnxRussianRecognizer(std::shared_ptr<GigaAMRecognizer> recognizer) : recognizer_(std::move(recognizer)) {}
    Outcome<RussianModel::Result> recognize(std::span<const float> samples) override {
        return recognizer_->transcribe(samples);
    }

private:
    std::shared_ptr<GigaAMRecognizer> recognizer_;
};

RussianRecognizerLoader onnxLoader(const Preferences& prefs) {
    return [&prefs](const QString& folder) -> Outcome<std::shared_ptr<RussianRecognizer>> {
        GigaAMRecognizer::Config config;
        // Threads inside one model operator; absent or 0: the runtime's choice.
        config.threads = int(std::clamp<qint64>(prefs.intValue(GigaAM::threadsKey, 0), 0, 256));
        auto recognizer = GigaAMRecognizer::load(folder, config);
        if (!recognizer) return std::unexpected(RecognitionError{RecognitionError::Kind::russian, recognizer.error()});
        return std::make_shared<OnnxRussianRecognizer>(std::move(*recognizer));
    };
}

}  // namespace

std::vector<GigaAMFile> GigaAM::defaultFiles() {
    // The tables' sizes follow from their formats (a window of 320 floats, a 161 × 64 mel bank)
    // and the vocabulary's is the one the model's other published export lists. No digest of
    // these files is published apart from the hub, so none is pinned: each is accepted only
    // when the hub declares its digest (the SHA-256, or the git object id of a small file) and
    // its size and the body matches both; the digests are recorded in the model folder. The
    // network's size is not known beforehand: the hub's declaration decides it, and the
    // estimate (single-precision weights of some 220 million parameters) only paces progress.
    return {
        {{.name = GigaAMFiles::melBank, .size = 41216}, 41216},
        {{.name = GigaAMFiles::window, .size = 1280}, 1280},
        {{.name = GigaAMFiles::vocabulary, .size = 1083}, 1083},
        {{.name = GigaAMFiles::model, .size = -1}, 884000000},
    };
}

namespace {
qint64 gigaAMBytesOf(const std::vector<GigaAMFile>& files) {
    qint64 total = 0;
    for (const GigaAMFile& entry : files) total += entry.progressBytes;
    return total;
}
}  // namespace

qint64 GigaAM::downloadBytes() const { return gigaAMBytesOf(files_); }
qint64 GigaAM::defaultDownloadBytes() { return gigaAMBytesOf(defaultFiles()); }

QString GigaAM::defaultFolder() { return QDir(Storage::dataFolder()).filePath(QStringLiteral("GigaAM")); }

GigaAM::GigaAM(Preferences& prefs, Options options, QObject* parent)
    : prefs_(prefs),
      folder_(options.folder.isEmpty() ? defaultFolder() : options.folder),
      network_(options.network),
      files_(options.files.empty() ? defaultFiles() : std::move(options.files)),
      loader_(options.loader ? std::move(options.loader) : onnxLoader(prefs)),
      tidy_(options.tidy ? std::move(options.tidy) : GigaAMText::tidy),
      segments_(options.segments ? std::move(options.segments) : GigaAMText::segments) {
    setParent(parent);
    loaders_.setMaxThreadCount(1);
    loaders_.setExpiryTimeout(0);
}

GigaAM::~GigaAM() {
    ++generation_;
    if (download_) download_->cancel();
    // A load still running finishes on its thread; its result is dropped.
    loaders_.waitForDone();
}

bool GigaAM::isEnabled(const Preferences& prefs) {
    const auto stored = prefs.value(kEnabledKey);
    return stored && stored->isBool() && stored->toBool();
}

bool GigaAM::isDownloaded(const QString& folder) {
    const QDir dir(folder);
    for (const QString& name : {GigaAMFiles::model, GigaAMFiles::melBank, GigaAMFiles::window, GigaAMFiles::vocabulary})
        if (!QFileInfo::exists(dir.filePath(name))) return false;
    return true;
}

void GigaAM::setStatus(ModelStatus status) {
    if (status_ == status) return;
    status_ = std::move(status);
    Q_EMIT statusChanged();
}

void GigaAM::prepare() {
    if (running_ || status_.isDownloading() || status_.isLoading() || status_.isReady()) return;
    // Set now, so a second call before the run has set its first status starts nothing.
    running_ = true;
    const quint64 generation = generation_;
    QMetaObject::invokeMethod(
        this, [this, generation] { run(generation); }, Qt::QueuedConnection);
}

void GigaAM::run(quint64 generation) {
    if (generation != generation_) return;
    if (isDownloaded()) return load(generation);
    setStatus(ModelStatus::downloading(0));
    if (!QDir().mkpath(folder_)) return fail(generation, L(QStringLiteral("Не удалось сохранить модель на диск")));
    doneBytes_ = 0;
    totalBytes_ = 0;
    for (const GigaAMFile& entry : files_) totalBytes_ += entry.progressBytes;
    fetch(generation, 0);
}

qint64 GigaAM::completeSize(const GigaAMFile& entry) const {
    const QFileInfo info(QDir(folder_).filePath(entry.file.name));
    if (!info.isFile()) return -1;
    if (entry.file.size >= 0) return info.size() == entry.file.size ? info.size() : -1;
    // A size the table does not know is the one recorded when the file was checked.
    const QJsonObject records = readRecords(QDir(folder_).filePath(recordName));
    const QJsonValue recorded = records.value(entry.file.name).toObject().value(QStringLiteral("size"));
    return recorded.isDouble() && qint64(recorded.toDouble()) == info.size() ? info.size() : -1;
}

void GigaAM::fetch(quint64 generation, size_t index) {
    if (generation != generation_) return;
    // Files in place at their exact size count as done and are not fetched again.
    while (index < files_.size()) {
        const qint64 size = completeSize(files_[index]);
        if (size < 0) break;
        countDone(files_[index], size);
        ++index;
    }
    if (index == files_.size()) return load(generation);

    const std::optional<QUrl> hub = WhisperModels::hubURL(prefs_);
    if (!hub) return fail(generation, L(QStringLiteral("Адрес сервера моделей должен начинаться с https://")));
    if (!network_) network_ = new NetworkClient({}, this, NetworkPlace::helper);
    const GigaAMFile entry = files_[index];
    auto* downloader = new ModelDownloader(*network_, *hub, this);
    download_ = downloader;
    connect(downloader, &ModelDownloader::transferred, this,
            [this, generation, estimate = entry.progressBytes](qint64 received, qint64 expected) {
                if (generation != generation_) return;
                // The hub's declared size replaces an estimate as soon as it is known.
                const qint64 total = totalBytes_ - estimate + (expected > 0 ? expected : estimate);
                if (total <= 0) return;
                const double fraction = std::min(double(doneBytes_ + received) / double(total), 1.0);
                // Never backwards, even when the declared size exceeds the estimate.
                setStatus(ModelStatus::downloading(std::max(fraction, status_.fraction())));
            });
    connect(downloader, &ModelDownloader::finished, this,
            [this, generation, index, entry, downloader](const ModelDownloader::Result& result) {
                downloader->deleteLater();
                if (generation != generation_) return;
                if (!result) return fail(generation, result.error().localizedDescription());
                record(*result);
                countDone(entry, result->size);
                fetch(generation, index + 1);
            });
    downloader->start(prefs_.stringValue(repositoryKey, defaultRepository).trimmed(), entry.file, folder_);
}

void GigaAM::countDone(const GigaAMFile& entry, qint64 size) {
    totalBytes_ += size - entry.progressBytes;
    doneBytes_ += size;
}

void GigaAM::record(const ModelDownloader::Fetched& fetched) {
    const QString path = QDir(folder_).filePath(recordName);
    QJsonObject records = readRecords(path);
    records.insert(QFileInfo(fetched.path).fileName(),
                   QJsonObject{{QStringLiteral("size"), double(fetched.size)},
                               {QStringLiteral("sha256"), QString::fromLatin1(fetched.sha256)}});
    // A record that cannot be written costs only a second download of a file of unknown size.
    if (!Storage::writeAtomically(path, QJsonDocument(records).toJson(QJsonDocument::Indented), 0644))
        Paster::log(QStringLiteral("gigaam: could not record the digest of %1").arg(fetched.path));
}

void GigaAM::load(quint64 generation) {
    if (generation != generation_) return;
    setStatus(ModelStatus::loading());
    auto loader = loader_;
    const QString folder = folder_;
    QtConcurrent::run(&loaders_, [loader, folder] {
        return loader(folder);
    }).then(this, [this, generation](Outcome<std::shared_ptr<RussianRecognizer>> recognizer) {
        if (generation != generation_) return;  // deleted meanwhile: the recogniser is dropped
        if (!recognizer || !*recognizer) {
            const QString message = recognizer ? QString() : recognizer.error().localizedDescription();
            Paster::log(QStringLiteral("gigaam: load failed: ") + message);
            return fail(generation, message);
        }
        recognizer_ = std::move(*recognizer);
        running_ = false;
        Paster::log(QStringLiteral("gigaam: ready"));
        setStatus(ModelStatus::ready());
    });
}

void GigaAM::fail(quint64 generation, const QString& message) {
    if (generation != generation_) return;
    running_ = false;
    setStatus(ModelStatus::failed(message));
}

void GigaAM::deleteModel() {
    ++generation_;
    running_ = false;
    if (download_) {
        download_->cancel();
        download_->deleteLater();
    }
    recognizer_.reset();
    QDir(folder_).removeRecursively();
    prefs_.set(kEnabledKey, false);
    setStatus(ModelStatus::notDownloaded());
}

QFuture<Outcome<RussianModel::Result>> GigaAM::transcribe(std::vector<float> samples) {
    std::shared_ptr<RussianRecognizer> recognizer = recognizer_;
    if (!recognizer)
        return QtFuture::makeReadyValueFuture(Outcome<Result>(std::unexpected(RecognitionError::notReady())));
    return QtConcurrent::run([recognizer, samples = std::move(samples)] { return recognizer->recognize(samples); });
}

QString GigaAM::tidy(const QString& text) const { return tidy_(text); }

std::vector<TimedSegment> GigaAM::segments(const std::vector<TimedWord>& words) const { return segments_(words); }

}  // namespace voxtell
