#include "support/LocalHub.h"
#include "core/Http.h"
#include "core/Preferences.h"
#include "recognition/GigaAM.h"
#include "recognition/WhisperModels.h"
#include "support/Await.h"
#include "support/InterfaceLanguage.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace voxtell;
using namespace voxtell::test;

namespace {

const QString kRepository = QStringLiteral("test/russian-onnx");

QByteArray gigaamBody(int size, int seed) {
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) b[i] = char((i * 131 + seed * 7) ^ (i >> 7));
    return b;
}

QByteArray sha256(const QByteArray& b) { return QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex(); }

QByteArray gitObject(const QByteArray& b) {
    return QCryptographicHash::hash("blob " + QByteArray::number(b.size()) + '\0' + b, QCryptographicHash::Sha1)
        .toHex();
}

class FakeRecognizer : public RussianRecognizer {
public:
    Outcome<RussianModel::Result> recognize(std::span<const float> samples) override {
        return RussianModel::Result{QStringLiteral(" слов %1").arg(samples.size()), {}};
    }
};

// Four small files served the hub's way: the repository path redirects to storage and
// declares the stored file's SHA-256 and size. The network's size is left out of the table,
// as in the real one.
struct Model {
    struct File {
        QString name;
        QByteArray data;
    };
    std::vector<File> files = {
        {GigaAMFiles::melBank, gigaamBody(4000, 1)},
        {GigaAMFiles::window, gigaamBody(1280, 2)},
        {GigaAMFiles::vocabulary, gigaamBody(1083, 3)},
        {GigaAMFiles::model, gigaamBody(600000, 4)},
    };

    // `estimate`: the network's expected size as a multiple of its real one.
    std::vector<GigaAMFile> table(double estimate = 1) const {
        std::vector<GigaAMFile> t;
        for (const File& f : files) {
            const bool known = &f != &files.back();
            t.push_back({{.name = f.name, .size = known ? f.data.size() : -1},
                         known ? f.data.size() : qint64(double(f.data.size()) * estimate)});
        }
        return t;
    }
    qint64 total() const {
        qint64 n = 0;
        for (const File& f : files) n += f.data.size();
        return n;
    }
    static QString path(const QString& name) { return QStringLiteral("/") + kRepository + "/resolve/main/" + name; }

    enum class Declare { original, served, nothing };

    // Serves every file as the hub does: a table straight from the repository with its git
    // object id as entity tag; the network by a redirect to storage that declares its SHA-256
    // and size. `spoil` changes the answer for file `odd`; the declarations describe the
    // original file, what is served, or are left out.
    void serve(LocalHub& hub, int odd = -1, const std::function<void(LocalHub::Answer&)>& spoil = {},
               Declare declare = Declare::original) const {
        for (size_t i = 0; i < files.size(); ++i) {
            const File& f = files[i];
            LocalHub::Answer answer{200, f.data, {}, -1};
            if (int(i) == odd && spoil) spoil(answer);
            const QByteArray described = declare == Declare::served ? answer.body : f.data;
            if (i + 1 < files.size()) {
                if (declare != Declare::nothing) answer.headers.append({"ETag", "\"" + gitObject(described) + "\""});
                hub.serve(path(f.name), answer);
                continue;
            }
            if (declare == Declare::nothing) {
                hub.serve(path(f.name), answer);
                continue;
            }
            hub.serve(path(f.name), {302,
                                     {},
                                     {{"Location", "/storage/" + f.name.toUtf8()},
                                      {"X-Linked-ETag", "\"" + sha256(described) + "\""},
                                      {"X-Linked-Size", QByteArray::number(described.size())}},
                                     -1});
            hub.serve(QStringLiteral("/storage/") + f.name, answer);
        }
    }
};

// The model object on a local hub and a fake loader, which can hold a load until released.
struct GigaAMDownloadFixture {
    GigaAMDownloadFixture(const Model& model, LocalHub& hub, std::vector<GigaAMFile> table = {}) {
        prefs = std::make_unique<Preferences>(freshFolder(QStringLiteral("prefs")) + QStringLiteral("/p.json"));
        prefs->set(WhisperModels::hubURLKey, hub.baseURL());
        prefs->set(GigaAM::repositoryKey, kRepository);
        prefs->set(QStringLiteral("gigaamEnabled"), true);
        folder = freshFolder(QStringLiteral("gigaam")) + QStringLiteral("/GigaAM");
        GigaAM::Options options;
        options.folder = folder;
        options.network = &network;
        options.files = table.empty() ? model.table() : std::move(table);
        options.loader = [this](const QString& from) -> Outcome<std::shared_ptr<RussianRecognizer>> {
            ++loads;
            loadedFrom = from;
            if (holdLoad) released.acquire();
            if (!loadError.isEmpty())
                return std::unexpected(RecognitionError{RecognitionError::Kind::russian, loadError});
            return std::make_shared<FakeRecognizer>();
        };
        gigaam = std::make_unique<GigaAM>(*prefs, std::move(options));
        QObject::connect(gigaam.get(), &RussianModel::statusChanged, [this] { states.push_back(gigaam->status()); });
    }
    ~GigaAMDownloadFixture() {
        if (holdLoad) released.release(8);
    }

    bool waitSettled(voxtell::test::Bound ms = 10000) {
        return voxtell::test::waitUntil(
            [&] {
                const ModelStatus s = gigaam->status();
                return s.isReady() || s.isFailed() || (s.isNotDownloaded() && !states.empty());
            },
            ms);
    }
    void place(const QString& name, const QByteArray& data) {
        QDir().mkpath(folder);
        writeFile(folder + QLatin1Char('/') + name, data);
    }
    QStringList files() const { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }
    std::vector<double> fractions() const {
        std::vector<double> f;
        for (const ModelStatus& s : states)
            if (s.isDownloading()) f.push_back(s.fraction());
        return f;
    }

    NetworkClient network;
    std::unique_ptr<Preferences> prefs;
    QString folder;
    std::unique_ptr<GigaAM> gigaam;
    std::vector<ModelStatus> states;
    std::atomic<int> loads = 0;
    QString loadedFrom;
    QString loadError;
    bool holdLoad = false;
    QSemaphore released;
};

QStringList allNames(const Model& model) {
    QStringList names;
    for (const auto& f : model.files) names << f.name;
    return names;
}

}  // namespace

TEST(RussianModelDownload, PrepareFetchesWhatIsMissingCountingFilesInPlaceThenLoads) {
    const Model model;
    LocalHub hub;
    model.serve(hub);
    GigaAMDownloadFixture fx(model, hub);
    // The first table is complete, the third one byte short: only the third is fetched again.
    fx.place(model.files[0].name, model.files[0].data);
    fx.place(model.files[2].name, model.files[2].data.chopped(1));
    fx.gigaam->prepare();
    fx.gigaam->prepare();  // before the run has set any status: still one run
    ASSERT_TRUE(fx.waitSettled());
    ASSERT_EQ(fx.gigaam->status(), ModelStatus::ready()) << fx.gigaam->status().message().toStdString();
    EXPECT_TRUE(fx.gigaam->hasRecognizer());
    EXPECT_EQ(fx.loads.load(), 1);
    EXPECT_EQ(fx.loadedFrom, fx.folder);

    QStringList fetched;
    for (const QString& r : hub.requests())
        if (!r.startsWith(QLatin1String("/storage/"))) fetched << r.section(u'/', -1);
    EXPECT_EQ(fetched, (QStringList{model.files[1].name, model.files[2].name, model.files[3].name}));
    for (const auto& f : model.files) EXPECT_EQ(readFile(fx.folder + QLatin1Char('/') + f.name), f.data);

    // Progress starts at 0, counts the file already in place from the first byte on, never
    // goes back and never passes 1.
    const std::vector<double> p = fx.fractions();
    ASSERT_GE(p.size(), 3u);
    EXPECT_EQ(p.front(), 0.0);
    EXPECT_GE(p[1], double(model.files[0].data.size()) / double(model.total()));
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
    EXPECT_LE(p.back(), 1.0);
    EXPECT_EQ(fx.states.back(), ModelStatus::ready());
    EXPECT_EQ(fx.states[fx.states.size() - 2], ModelStatus::loading());

    // The digest of each fetched file is recorded beside it.
    const QJsonObject record =
        QJsonDocument::fromJson(readFile(fx.folder + QLatin1Char('/') + GigaAM::recordName)).object();
    EXPECT_EQ(record.value(model.files[3].name).toObject().value(QStringLiteral("sha256")).toString().toLatin1(),
              sha256(model.files[3].data));
    QStringList expected = allNames(model) << GigaAM::recordName;
    expected.sort();
    EXPECT_EQ(fx.files(), expected);  // no temporary file is left

    // Ready: a further call changes nothing; recognition goes through the recogniser.
    fx.gigaam->prepare();
    QTest::qWait(50);
    EXPECT_EQ(fx.loads.load(), 1);
    auto result = fx.gigaam->transcribe(std::vector<float>(16000));
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return result.isFinished(); }, 5000));
    ASSERT_TRUE(result.result().has_value());
    EXPECT_EQ(result.result()->text, QStringLiteral(" слов 16000"));
}

// The network's size is known only from the hub: a wrong estimate neither moves progress back
// nor stops it short of the end.
TEST(RussianModelDownload, ProgressFollowsTheDeclaredSizeOfTheNetwork) {
    for (const double estimate : {0.1, 10.0}) {
        SCOPED_TRACE(estimate);
        const Model model;
        LocalHub hub;
        model.serve(hub);
        GigaAMDownloadFixture fx(model, hub, model.table(estimate));
        fx.gigaam->prepare();
        ASSERT_TRUE(fx.waitSettled());
        ASSERT_TRUE(fx.gigaam->status().isReady());
        const std::vector<double> p = fx.fractions();
        ASSERT_GE(p.size(), 3u);
        EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
        EXPECT_EQ(p.back(), 1.0);
    }
}

TEST(RussianModelDownload, ANetworkOfUnknownSizeIsSkippedOnlyAsRecorded) {
    const Model model;
    LocalHub hub;
    model.serve(hub);
    GigaAMDownloadFixture fx(model, hub);
    fx.gigaam->prepare();
    ASSERT_TRUE(fx.waitSettled());
    ASSERT_TRUE(fx.gigaam->status().isReady());

    // Later starts on the same folder, a table since lost: the network stays when it has the
    // size recorded for it, and is fetched again when it has not.
    const auto restart = [&](const QByteArray& network) {
        QFile::remove(fx.folder + QLatin1Char('/') + model.files[1].name);
        writeFile(fx.folder + QLatin1Char('/') + model.files[3].name, network);
        const int before = int(hub.requests().size());
        GigaAM again(*fx.prefs, {.folder = fx.folder,
                                 .network = &fx.network,
                                 .files = model.table(),
                                 .loader = [](const QString&) -> Outcome<std::shared_ptr<RussianRecognizer>> {
                                     return std::make_shared<FakeRecognizer>();
                                 }});
        again.prepare();
        EXPECT_TRUE(voxtell::test::waitUntil([&] { return again.status().isReady() || again.status().isFailed(); }, 10000));
        EXPECT_TRUE(again.status().isReady());
        return hub.requests().mid(before);
    };
    EXPECT_EQ(restart(model.files[3].data), QStringList{Model::path(model.files[1].name)});
    EXPECT_EQ(restart("short"), (QStringList{Model::path(model.files[1].name), Model::path(model.files[3].name),
                                             QStringLiteral("/storage/") + GigaAMFiles::model}));
    EXPECT_EQ(readFile(fx.folder + QLatin1Char('/') + model.files[3].name), model.files[3].data);
}

// A failed run ends in `failed` with the reason, keeps every file that was complete, and
// leaves no partial file behind; the next run fetches only what is missing.
TEST(RussianModelDownload, FailuresKeepCompleteFilesAndLeaveNothingPartial) {
    struct Row {
        const char* name;
        int odd;  // the file whose answer is spoiled
        std::function<void(LocalHub::Answer&)> spoil;
        Model::Declare declare;
        const char* message;
    };
    const auto flip = [](LocalHub::Answer& a) { a.body[5] = char(a.body[5] ^ 1); };
    const Row rows[] = {
        {"not found", 2, [](LocalHub::Answer& a) { a.status = 404; }, Model::Declare::original,
         "Could not download the model: the server answered 404"},
        {"dropped connection", 3, [](LocalHub::Answer& a) { a.dropAfter = 1000; }, Model::Declare::original,
         "Could not download the model: the connection was interrupted"},
        {"network unlike its SHA-256", 3, flip, Model::Declare::original,
         "Could not download the model: the file is damaged"},
        {"table unlike its git object", 1, flip, Model::Declare::original,
         "Could not download the model: the file is damaged"},
        {"table one byte longer, as declared", 1, [](LocalHub::Answer& a) { a.body += 'x'; }, Model::Declare::served,
         "Could not download the model: the file is damaged"},
        {"no digest declared", 0, {}, Model::Declare::nothing, "Could not download the model: the file is damaged"},
    };
    const test::InterfaceLanguage english(QStringLiteral("en"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Model model;
        LocalHub hub;
        model.serve(hub, row.odd, row.spoil, row.declare);
        GigaAMDownloadFixture fx(model, hub);
        fx.gigaam->prepare();
        ASSERT_TRUE(fx.waitSettled());
        EXPECT_EQ(fx.gigaam->status(), ModelStatus::failed(QLatin1String(row.message)));
        EXPECT_EQ(fx.loads.load(), 0);
        // The files before the spoiled one are in place; nothing else is, not even a part.
        QStringList expected;
        for (int i = 0; i < row.odd; ++i) expected << model.files[size_t(i)].name;
        QStringList present = fx.files();
        present.removeAll(GigaAM::recordName);
        expected.sort();
        present.sort();
        EXPECT_EQ(present, expected);

        // Mended, the next preparation fetches only the rest.
        LocalHub mended;
        model.serve(mended);
        fx.prefs->set(WhisperModels::hubURLKey, mended.baseURL());
        fx.gigaam->prepare();
        EXPECT_TRUE(voxtell::test::waitUntil([&] { return fx.gigaam->status().isReady(); }, 10000));
        for (int i = 0; i < row.odd; ++i)
            EXPECT_FALSE(mended.requests().contains(Model::path(model.files[size_t(i)].name)));
    }
}

TEST(RussianModelDownload, ABadRepositoryOrHubIsRefusedBeforeAnyRequest) {
    const test::InterfaceLanguage english(QStringLiteral("en"));
    const Model model;
    LocalHub hub;
    model.serve(hub);
    for (const char* repository : {"../../evil", "a/b/c", "a/b?x=1"}) {
        SCOPED_TRACE(repository);
        GigaAMDownloadFixture fx(model, hub);
        fx.prefs->set(GigaAM::repositoryKey, QString::fromLatin1(repository));
        fx.gigaam->prepare();
        ASSERT_TRUE(fx.waitSettled());
        EXPECT_TRUE(fx.gigaam->status().isFailed());
    }
    GigaAMDownloadFixture fx(model, hub);
    fx.prefs->set(WhisperModels::hubURLKey, QStringLiteral("http://example.com"));
    fx.gigaam->prepare();
    ASSERT_TRUE(fx.waitSettled());
    EXPECT_TRUE(fx.gigaam->status().isFailed());
    EXPECT_TRUE(hub.requests().isEmpty()) << hub.requests().join(u' ').toStdString();
}

// Deleting while a file is in flight or while the recogniser is being built ends in
// `notDownloaded` with the folder gone and the model switched off, and stays so: the stopped
// download is no failure and a late recogniser is dropped.
TEST(RussianModelDownload, DeleteDuringADownloadOrALoadStaysDeleted) {
    for (const bool duringLoad : {false, true}) {
        SCOPED_TRACE(duringLoad ? "during the load" : "during the download");
        Model model;
        model.files.back().data = gigaamBody(8 << 20, 9);  // long enough to be caught in flight
        LocalHub hub;
        model.serve(hub);
        GigaAMDownloadFixture fx(model, hub);
        fx.holdLoad = duringLoad;
        bool deleted = false;
        QObject::connect(fx.gigaam.get(), &RussianModel::statusChanged, [&] {
            if (deleted) return;
            const ModelStatus s = fx.gigaam->status();
            const bool inFlight = s.isDownloading() && s.fraction() > 0.01;
            if (duringLoad ? s.isLoading() : inFlight) {
                deleted = true;
                fx.gigaam->deleteModel();
            }
        });
        fx.gigaam->prepare();
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return deleted; }, 10000));
        if (duringLoad) {
            ASSERT_TRUE(voxtell::test::waitUntil([&] { return fx.loads.load() == 1; }, 5000));
            fx.released.release();
        }
        QTest::qWait(300);  // anything late would arrive now
        EXPECT_EQ(fx.gigaam->status(), ModelStatus::notDownloaded());
        EXPECT_EQ(fx.states.back(), ModelStatus::notDownloaded());
        EXPECT_FALSE(fx.gigaam->hasRecognizer());
        EXPECT_FALSE(QDir(fx.folder).exists());
        EXPECT_EQ(fx.prefs->storedValue(QStringLiteral("gigaamEnabled")), QJsonValue(false));
        EXPECT_FALSE(fx.gigaam->enabled());
        EXPECT_EQ(fx.loads.load(), duringLoad ? 1 : 0);

        // A new preparation starts afresh.
        fx.holdLoad = false;
        fx.gigaam->prepare();
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return fx.gigaam->status().isReady(); }, 10000));
    }
}

// Tables of the wrong size: the recogniser refuses them with its own text, every preparation
// fails the same way, and no file is removed.
TEST(RussianModelDownload, ALoadFailureKeepsTheFiles) {
    const Model model;
    LocalHub hub;
    model.serve(hub);
    GigaAMDownloadFixture fx(model, hub);
    fx.loadError = QStringLiteral("Файлы модели повреждены");
    fx.gigaam->prepare();
    ASSERT_TRUE(fx.waitSettled());
    EXPECT_EQ(fx.gigaam->status(), ModelStatus::failed(fx.loadError));
    const int requests = int(hub.requests().size());
    fx.gigaam->prepare();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return fx.loads.load() == 2; }, 5000));
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return fx.gigaam->status().isFailed(); }, 5000));
    EXPECT_EQ(hub.requests().size(), requests);
    EXPECT_TRUE(fx.gigaam->isDownloaded());
    EXPECT_FALSE(fx.gigaam->hasRecognizer());
}

TEST(RussianModelDownload, SwitchAndPresence) {
    const QString prefsPath = freshFolder(QStringLiteral("switch")) + QStringLiteral("/p.json");
    Preferences prefs(prefsPath);
    EXPECT_FALSE(GigaAM::isEnabled(prefs));  // absent
    prefs.set(QStringLiteral("gigaamEnabled"), QStringLiteral("true"));
    EXPECT_FALSE(GigaAM::isEnabled(prefs));  // not a Boolean
    prefs.set(QStringLiteral("gigaamEnabled"), 1);
    EXPECT_FALSE(GigaAM::isEnabled(prefs));
    prefs.set(QStringLiteral("gigaamEnabled"), true);
    EXPECT_TRUE(GigaAM::isEnabled(prefs));

    // Present when the network and the three tables exist, whatever their sizes.
    const QString folder = freshFolder(QStringLiteral("presence"));
    const QStringList four{GigaAMFiles::model, GigaAMFiles::melBank, GigaAMFiles::window, GigaAMFiles::vocabulary};
    for (const QString& name : four) writeFile(folder + QLatin1Char('/') + name, "x");
    EXPECT_TRUE(GigaAM::isDownloaded(folder));
    for (const QString& missing : four) {
        QFile::rename(folder + QLatin1Char('/') + missing, folder + QStringLiteral("/aside"));
        EXPECT_FALSE(GigaAM::isDownloaded(folder)) << missing.toStdString();
        QFile::rename(folder + QStringLiteral("/aside"), folder + QLatin1Char('/') + missing);
    }

    // The default table: the tables at their known sizes, the network's left to the hub;
    // nothing is pinned without a source apart from the hub.
    const auto files = GigaAM::defaultFiles();
    ASSERT_EQ(files.size(), 4u);
    qint64 tables = 0;
    for (size_t i = 0; i < 3; ++i) tables += files[i].file.size;
    EXPECT_EQ(tables, 41216 + 1280 + 1083);
    EXPECT_EQ(files[3].file.name, GigaAMFiles::model);
    EXPECT_EQ(files[3].file.size, -1);
    for (const auto& f : files) EXPECT_TRUE(f.file.pin.isEmpty());
}
