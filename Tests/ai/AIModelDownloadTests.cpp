#include "ScriptedLlamaModel.h"
#include "ai/AIAssistant.h"
#include "core/Http.h"
#include "core/Localizer.h"
#include "core/Preferences.h"
#include "support/Await.h"
#include "support/FakeKeyStore.h"
#include "support/LocalHub.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTest>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace voxtell;
using namespace voxtell::test;
using Kind = AIAssistant::Status::Kind;

namespace {

const LLMOption& option(const char* id) {
    static QList<LLMOption> all = LLMOption::all();
    for (const LLMOption& o : all)
        if (o.id == QLatin1String(id)) return o;
    return all.first();
}

// A body that starts like a GGUF model file (version 3, one tensor, one key), `size` bytes.
QByteArray gguf(int size, char fill = 'x') {
    QByteArray b(size, fill);
    b.replace(0, 4, "GGUF");
    qToLittleEndian<quint32>(3, b.data() + 4);
    qToLittleEndian<quint64>(1, b.data() + 8);
    qToLittleEndian<quint64>(1, b.data() + 16);
    return b;
}

QByteArray sha(const QByteArray& b) { return QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex(); }

QString hubPath(const LLMOption& o) { return QLatin1Char('/') + o.repo + QStringLiteral("/resolve/main/") + o.file; }

// The hub's way: the repository path redirects to storage, naming the object's digest and
// size on the redirect.
void serveLikeTheHub(LocalHub& hub, const LLMOption& o, const QByteArray& declared, LocalHub::Answer storage,
                     bool declareSize = true) {
    QList<QPair<QByteArray, QByteArray>> headers = {{"Location", "/storage/" + o.file.toUtf8()},
                                                    {"X-Linked-ETag", "\"" + sha(declared) + "\""}};
    if (declareSize) headers.append({"X-Linked-Size", QByteArray::number(declared.size())});
    hub.serve(hubPath(o), {302, {}, headers, -1});
    hub.serve(QStringLiteral("/storage/") + o.file, std::move(storage));
}

struct DownloadFixture {
    QString folder = freshFolder(QStringLiteral("llm-download"));
    QString llm = folder + "/LLM";
    Preferences prefs{folder + "/prefs.json"};
    Localizer localizer{prefs, {.preferredLanguages = {"ru"}, .override = AppLanguage::ru}};
    FakeKeyStore keys;
    CloudAI cloud{prefs, keys};
    LocalHub hub;
    qint64 free = -1;                  // bytes free on the disk; -1: the file system's answer
    NetworkClient* network = nullptr;  // default: the assistant's own, through the download helper
    std::unique_ptr<AIAssistant> ai;
    QList<AIAssistant::Status> statuses;

    DownloadFixture() { Localizer::setShared(&localizer); }
    ~DownloadFixture() {
        ai.reset();
        Localizer::setShared(nullptr);
    }
    AIAssistant& make() {
        prefs.set(QStringLiteral("modelHubURL"), hub.baseURL());
        ai = std::make_unique<AIAssistant>(
            prefs, cloud,
            AIAssistant::Options{.llmFolder = llm,
                                 .engine = ScriptedLlamaModel::config(std::make_shared<LlamaCalls>(), {}),
                                 .network = network,
                                 .freeSpace = [this](const QString&) -> qint64 { return free; }});
        QObject::connect(ai.get(), &AIAssistant::statusChanged, [this] { statuses << ai->status(); });
        return *ai;
    }
    void put(const LLMOption& o, const QByteArray& bytes) { writeFile(o.path(llm), bytes); }
    bool waitIdle() {
        return voxtell::test::waitUntil([&] { return !ai->fetchingID(); }, 20'000);
    }
    QStringList hidden() const {
        return QDir(llm).entryList(QDir::Files | QDir::Hidden).filter(QRegularExpression("^\\."));
    }
};

}  // namespace

TEST(LLMOption, CatalogAndTheSelectedModel) {
    const QList<LLMOption>& all = LLMOption::all();
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0], (LLMOption{"qwen35-4b", "Qwen3.5 4B", "Qwen3.5-4B-Q4_K_M.gguf", "unsloth/Qwen3.5-4B-GGUF",
                                 "≈2,7 ГБ", 8, true}));
    EXPECT_EQ(all[1], (LLMOption{"qwen35-9b", "Qwen3.5 9B", "Qwen3.5-9B-Q4_K_M.gguf", "unsloth/Qwen3.5-9B-GGUF",
                                 "≈5,7 ГБ", 16, true}));
    EXPECT_EQ(all[2], (LLMOption{"qwen3-4b", "Qwen3 4B", "Qwen3-4B-Instruct-2507-Q4_K_M.gguf",
                                 "unsloth/Qwen3-4B-Instruct-2507-GGUF", "≈2,5 ГБ", 8, false}));
    EXPECT_EQ(all[0].url(QUrl("https://hub.example/base/")).toString(),
              "https://hub.example/base/unsloth/Qwen3.5-4B-GGUF/resolve/main/Qwen3.5-4B-Q4_K_M.gguf");

    struct Row {
        const char* stored;  // nullptr: nothing stored
        bool first, older;   // which files are present
        const char* current;
    };
    const Row rows[] = {
        {nullptr, false, false, "qwen35-4b"},    {nullptr, false, true, "qwen3-4b"},
        {nullptr, true, true, "qwen35-4b"},      {"nonsense", false, true, "qwen3-4b"},
        {"qwen35-9b", false, true, "qwen35-9b"},
    };
    for (const Row& row : rows) {
        DownloadFixture f;
        if (row.stored) f.prefs.set("aiModel", row.stored);
        if (row.first) f.put(option("qwen35-4b"), gguf(64));
        if (row.older) f.put(option("qwen3-4b"), gguf(64));
        EXPECT_EQ(LLMOption::current(f.prefs, f.llm).id, row.current) << (row.stored ? row.stored : "-");
        EXPECT_EQ(f.make().option().id, row.current);
    }
}

TEST(LLMDownload, CompleteFileWithProgressBecomesTheModel) {
    DownloadFixture f;
    const QByteArray data = gguf(3 << 20);
    serveLikeTheHub(f.hub, option("qwen35-4b"), data, {200, data, {}, -1});
    AIAssistant& ai = f.make();
    EXPECT_EQ(ai.status().kind, Kind::notDownloaded);
    f.prefs.set("aiAutoDownload", false);
    ai.autoDownloadIfNeeded();  // switched off
    EXPECT_FALSE(ai.fetchingID());
    ai.download(ai.option());
    EXPECT_EQ(f.prefs.storedValue("aiAutoDownload"), QJsonValue(true));
    ai.download(option("qwen3-4b"));  // one at a time
    EXPECT_EQ(ai.fetchingID(), QStringLiteral("qwen35-4b"));
    ASSERT_TRUE(f.waitIdle());
    EXPECT_EQ(ai.status().kind, Kind::ready);
    EXPECT_EQ(readFile(ai.option().path(f.llm)), data);
    EXPECT_TRUE(f.hidden().isEmpty());
    ASSERT_GE(f.statuses.size(), 3);
    EXPECT_EQ(f.statuses.first(), AIAssistant::Status::downloading(0));
    double last = 0;
    for (qsizetype i = 0; i + 1 < f.statuses.size(); ++i) {
        ASSERT_EQ(f.statuses[i].kind, Kind::downloading);
        EXPECT_GE(f.statuses[i].fraction, last);
        last = f.statuses[i].fraction;
    }
    EXPECT_GT(last, 0.0);
    EXPECT_EQ(f.hub.requests(), (QStringList{hubPath(option("qwen35-4b")), "/storage/Qwen3.5-4B-Q4_K_M.gguf"}));
}

// Whatever goes wrong, nothing but a whole, checked file takes the model's place: a model
// already there stays in use (the failure is told beside it); without one the status fails.
TEST(LLMDownload, BadDownloadsKeepTheOldModel) {
    const QByteArray data = gguf(256 << 10);
    const QByteArray html = "<!doctype html><html><body>Sign in to continue</body></html>";
    struct Row {
        const char* name;
        std::function<void(LocalHub&, const LLMOption&)> serve;
        qint64 free;
        const char* message;
    };
    const Row rows[] = {
        {"not found",
         [](LocalHub& hub, const LLMOption& o) {
             hub.serve(hubPath(o), {404, "Entry not found", {}, -1});
         },
         -1, "Не удалось скачать модель: сервер ответил 404"},
        {"a web page instead, no digest",
         [&](LocalHub& hub, const LLMOption& o) {
             hub.serve(hubPath(o), {200, html, {}, -1});
         },
         -1, "Не удалось скачать модель: файл повреждён"},
        {"a web page with its own digest declared",
         [&](LocalHub& hub, const LLMOption& o) {
             serveLikeTheHub(hub, o, html, {200, html, {}, -1});
         },
         -1, "Не удалось скачать модель: файл повреждён"},
        {"wrong digest",
         [&](LocalHub& hub, const LLMOption& o) {
             QByteArray other = data;
             other[1000] = 'y';
             serveLikeTheHub(hub, o, other, {200, data, {}, -1});
         },
         -1, "Не удалось скачать модель: файл повреждён"},
        {"dropped connection",
         [&](LocalHub& hub, const LLMOption& o) {
             serveLikeTheHub(hub, o, data, {200, data, {}, 100'000});
         },
         -1, "Не удалось скачать модель: соединение прервано"},
        {"no size announced",
         [&](LocalHub& hub, const LLMOption& o) {
             LocalHub::Answer storage{200, data, {}, -1};
             storage.announceLength = false;
             serveLikeTheHub(hub, o, data, storage, false);
         },
         -1, "Не удалось скачать модель: файл повреждён"},
        {"no room on the disk",
         [&](LocalHub& hub, const LLMOption& o) {
             serveLikeTheHub(hub, o, data, {200, data, {}, -1});
         },
         1000, "Недостаточно места на диске для модели"},
    };
    for (const Row& row : rows) {
        for (const bool old : {false, true}) {
            const std::string name = std::string(row.name) + (old ? " (old model)" : "");
            DownloadFixture f;
            const LLMOption& o = option("qwen35-4b");
            row.serve(f.hub, o);
            f.free = row.free;
            const QByteArray previous = gguf(4096, 'o');
            if (old) f.put(o, previous);
            AIAssistant& ai = f.make();
            ai.download(o);
            ASSERT_TRUE(f.waitIdle()) << name;
            if (old) {
                EXPECT_EQ(ai.status().kind, Kind::ready) << name;
                EXPECT_EQ(ai.fetchError(), QString::fromUtf8(row.message)) << name;
                EXPECT_EQ(readFile(o.path(f.llm)), previous) << name;
            } else {
                EXPECT_EQ(ai.status(), AIAssistant::Status::failed(QString::fromUtf8(row.message))) << name;
                EXPECT_FALSE(ai.isDownloaded(o)) << name;
            }
            EXPECT_TRUE(f.hidden().isEmpty()) << name;
            // A failed model is not fetched again on its own.
            ai.autoDownloadIfNeeded();
            EXPECT_FALSE(ai.fetchingID()) << name;
        }
    }
}

// The AI module's download fails in the words the speech model's does for the same cause: a
// server that refuses, a download helper that is not there, a folder the file cannot go in.
TEST(LLMDownload, FailsInTheSpeechModelsWords) {
    NetworkClient noHelper({freshFolder(QStringLiteral("no-helper"))}, nullptr, NetworkPlace::helper);
    const struct {
        const char* name;
        NetworkClient* network;
        bool refused, llmIsAFile;
        const char* message;
    } rows[] = {
        {"refused", nullptr, true, false, "Не удалось скачать модель: сервер 127.0.0.1 не принимает соединения"},
        {"no download helper", &noHelper, false, false,
         "Не удалось скачать модель: не найдена программа загрузки voxtell-fetch — запустите scripts/start.sh ещё раз, "
         "он её соберёт"},
        {"no folder for the file", nullptr, false, true, "Не удалось сохранить модель на диск"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DownloadFixture f;
        f.network = row.network;
        if (row.llmIsAFile) writeFile(f.llm, "not a folder");
        AIAssistant& ai = f.make();
        if (row.refused) f.prefs.set(QStringLiteral("modelHubURL"), QStringLiteral("http://127.0.0.1:9"));
        ai.download(ai.option());
        ASSERT_TRUE(f.waitIdle());
        EXPECT_EQ(ai.status().kind, Kind::failed);
        EXPECT_EQ(ai.status().message.toStdString(), row.message);
    }
}

// The hub names the size on its redirect; the storage's own answer may leave it out.
TEST(LLMDownload, SizeAnnouncedOnTheRedirectOnly) {
    DownloadFixture f;
    const QByteArray data = gguf(512 << 10);
    LocalHub::Answer storage{200, data, {}, -1};
    storage.announceLength = false;
    serveLikeTheHub(f.hub, option("qwen35-4b"), data, storage);
    AIAssistant& ai = f.make();
    ai.download(ai.option());
    ASSERT_TRUE(f.waitIdle());
    EXPECT_EQ(ai.status().kind, Kind::ready);
    EXPECT_EQ(readFile(ai.option().path(f.llm)), data);
}

TEST(LLMDownload, CancelLeavesNothingBehind) {
    for (const bool old : {false, true}) {
        DownloadFixture f;
        const LLMOption& o = option("qwen35-4b");
        const QByteArray data = gguf(8 << 20);
        serveLikeTheHub(f.hub, o, data, {200, data, {}, -1, 3 << 20});
        if (old) f.put(o, gguf(64, 'o'));
        AIAssistant& ai = f.make();
        ai.download(o);
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return ai.fetchProgress() > 0; }, 10'000)) << old;
        EXPECT_FALSE(f.hidden().isEmpty());
        ai.cancelDownload();
        EXPECT_FALSE(ai.fetchingID());
        EXPECT_EQ(ai.status().kind, old ? Kind::ready : Kind::notDownloaded) << old;
        EXPECT_TRUE(f.hidden().isEmpty()) << old;
        EXPECT_EQ(ai.isDownloaded(o), old);
    }
}

// The selection, deletion and a download of a model other than the selected one.
TEST(LLMDownload, StateTable) {
    DownloadFixture f;
    const QByteArray data = gguf(128 << 10);
    serveLikeTheHub(f.hub, option("qwen35-9b"), data, {200, data, {}, -1});
    f.put(option("qwen35-4b"), gguf(64));
    AIAssistant& ai = f.make();
    EXPECT_EQ(ai.status().kind, Kind::ready);

    // Selecting a model whose file is missing, or the selected one, changes nothing.
    ai.select(option("qwen3-4b"));
    ai.select(option("qwen35-4b"));
    EXPECT_EQ(ai.option().id, "qwen35-4b");
    EXPECT_FALSE(f.prefs.storedValue("aiModel"));

    // Another model's download leaves the status alone, then becomes the selected model.
    ai.download(option("qwen35-9b"));
    EXPECT_EQ(ai.fetchingID(), QStringLiteral("qwen35-9b"));
    ASSERT_TRUE(f.waitIdle());
    EXPECT_TRUE(std::ranges::all_of(f.statuses, [](const auto& s) { return s.kind == Kind::ready; }));
    EXPECT_EQ(ai.option().id, "qwen35-9b");
    EXPECT_EQ(f.prefs.storedValue("aiModel"), QJsonValue("qwen35-9b"));
    EXPECT_EQ(ai.status().kind, Kind::ready);

    ai.deleteOthers();
    EXPECT_FALSE(ai.isDownloaded(option("qwen35-4b")));
    EXPECT_TRUE(ai.isDownloaded(option("qwen35-9b")));

    ai.deleteModel();
    EXPECT_FALSE(ai.isDownloaded(option("qwen35-9b")));
    EXPECT_EQ(ai.status().kind, Kind::notDownloaded);
    EXPECT_EQ(f.prefs.storedValue("aiAutoDownload"), QJsonValue(false));
    EXPECT_EQ(ai.option().id, "qwen35-9b");
    // A restart after the deletion fetches nothing on its own.
    f.make().autoDownloadIfNeeded();
    EXPECT_FALSE(f.ai->fetchingID());
    EXPECT_EQ(f.ai->status().kind, Kind::notDownloaded);
}
