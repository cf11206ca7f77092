/*
 * Runs model downloads end to end against a small local server and checks what ends up on disk, in
 * the transcriber's state and in the error text. Most tests serve canned answers from a LocalHub,
 * point the hub address preference at it before starting, and wait for the fetch to end. Two tests
 * drive ModelDownloader directly and take its outcome from the finished signal. Files are accepted
 * by digest, which can come from a pin, from the hub's redirect or from the repository's own tag,
 * and a refused file must leave no model behind. One test also replaces, breaks or kills the
 * helper process that does the transfer.
 */
#include "support/LocalHub.h"
#include "Rig.h"
#include "core/Http.h"
#include "core/ModelDownloader.h"
#include "core/PluginModule.h"
#include "core/ProcessHttpTransport.h"
#include "support/Await.h"
#include "support/InterfaceLanguage.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <csignal>

using namespace voxtell;
using namespace voxtell::test;

namespace {

// The path requested for openai_whisper-base. It serves both as the key of the canned answer and
// as the entry expected in the hub's list of requests, so it must match the downloader's path
// exactly.
const QString kBase = QStringLiteral("/ggerganov/whisper.cpp/resolve/main/ggml-base.bin");

// The bytes depend on the index alone, so two calls with one size give the same file.
QByteArray body(int size) {
    QByteArray b(size, Qt::Uninitialized);
    // The product by itself repeats every 256 bytes; the shifted index changes the pattern between
    // blocks, so byte 0 is 0 and byte 256 is 2. A block lost or swapped nearby therefore shows in
    // the content. The product stays within int up to about 16 million bytes, and the largest body
    // here is 3 MiB.
    for (int i = 0; i < size; ++i) b[i] = char((i * 131) ^ (i >> 7));
    return b;
}

// Digests are lower-case hex text, as the hub's headers, the pins and the downloader's result
// carry them, not raw bytes.
QByteArray sha(const QByteArray& b) { return QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex(); }

QByteArray sha1(const QByteArray& b) { return QCryptographicHash::hash(b, QCryptographicHash::Sha1).toHex(); }

// The hub's way: the repository path redirects to storage and names the stored object's
// digest and size on the redirect.
void serveLikeTheHub(LocalHub& hub, const QString& path, const QByteArray& data, LocalHub::Answer storage) {
    // The digest and size are taken from data and not from the storage answer's body. A test can
    // thus declare one file and serve another, or break off the transfer, just by changing
    // storage. For kBase the redirect leads to /storage/ggml-base.bin.
    hub.serve(path, {302,
                     {},
                     {{"Location", "/storage/" + path.section('/', -1).toUtf8()},
                      {"X-Linked-ETag", "\"" + sha(data) + "\""},
                      {"X-Linked-Size", QByteArray::number(data.size())}},
                     -1});
    hub.serve(QStringLiteral("/storage/") + path.section('/', -1), std::move(storage));
}

// Hidden files are listed too, so a partial download under a dotted name would be noticed. A
// folder that does not exist gives an empty list, which suits the checks after a failure. Names
// come sorted, so a whole listing can be compared.
QStringList filesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }

}  // namespace

// The good path from request to files on disk, with a second request made while the first still
// runs.
TEST(ModelDownload, CompleteAndCheckedFileBecomesAModel) {
    LocalHub hub;
    const QByteArray data = body(3 << 20);
    serveLikeTheHub(hub, kBase, data, {200, data, {}, -1});
    Rig rig;
    rig.prefs->set(WhisperModels::hubURLKey, hub.baseURL());
    std::vector<double> progress;
    // The signal also comes when the fetch is over and no model is being fetched. Such calls are
    // skipped, so the list holds the progress of the running download and nothing else.
    QObject::connect(rig.transcriber.get(), &Transcriber::fetchChanged, [&] {
        if (rig.transcriber->fetchingID()) progress.push_back(rig.transcriber->fetchProgress());
    });
    bool done = false;
    rig.transcriber->download(QStringLiteral("openai_whisper-base"), [&] { done = true; });
    // One download runs at a time: this call must neither replace the first, as the next check
    // shows, nor ever run its callback.
    rig.transcriber->download(QStringLiteral("openai_whisper-small"), [] { ADD_FAILURE() << "second download ran"; });
    EXPECT_EQ(rig.transcriber->fetchingID(), QStringLiteral("openai_whisper-base"));
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return done; }, 10000));
    EXPECT_FALSE(rig.transcriber->fetchingID().has_value());
    ASSERT_GE(progress.size(), 3u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 1.0);
    const QString folder = rig.transcriber->folderFor(QStringLiteral("openai_whisper-base"));
    EXPECT_TRUE(WhisperModels::isPresent(folder));
    EXPECT_EQ(readFile(folder + QStringLiteral("/ggml-base.bin")), data);
    // The exact listing shows that no partial file stays. The hub serves no config.json, so that
    // file is written on this side; without it the folder would not count as a model.
    EXPECT_EQ(filesIn(folder), (QStringList{QStringLiteral("config.json"), QStringLiteral("ggml-base.bin")}));
    EXPECT_EQ(rig.transcriber->status(), ModelStatus::notDownloaded());  // downloaded, not loaded
}

TEST(ModelDownload, FailuresLeaveNoModelBehind) {
    struct Row {
        const char* name;
        int status;
        // How many body bytes the server sends before it closes the connection; -1 sends the whole
        // body.
        qint64 dropAfter;
        bool wrongDigest;
        bool declareDigest;
        const char* message;
    };
    // The status belongs to the storage answer, after a redirect that itself succeeds, so the 404
    // arrives on the second request. The dropped connection ends after 100000 of 1048576 bytes. A
    // file without any digest is refused like a damaged one, since nothing can vouch for it.
    const Row rows[] = {
        {"not found", 404, -1, false, true, "Could not download the model: the server answered 404"},
        {"dropped connection", 200, 100000, false, true,
         "Could not download the model: the connection was interrupted"},
        {"wrong digest", 200, -1, true, true, "Could not download the model: the file is damaged"},
        {"no digest anywhere", 200, -1, false, false, "Could not download the model: the file is damaged"},
    };
    // The messages are compared word for word, so the language is fixed before the first row.
    const test::InterfaceLanguage english(QStringLiteral("en"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LocalHub hub;
        const QByteArray data = body(1 << 20);
        QByteArray served = data;
        // One flipped bit keeps the size right, so the digest alone can reveal the change.
        if (row.wrongDigest) served[10] = char(served[10] ^ 1);
        if (row.declareDigest) {
            serveLikeTheHub(hub, kBase, data, {row.status, served, {}, row.dropAfter});
        } else {
            // A direct answer without a redirect or headers: it declares neither digest, size nor
            // tag.
            hub.serve(kBase, {200, served, {}, -1});
        }
        Rig rig;
        rig.prefs->set(WhisperModels::hubURLKey, hub.baseURL());
        bool called = false;
        rig.transcriber->download(QStringLiteral("openai_whisper-base"), [&] { called = true; });
        // The callback does not run on failure, so the wait is for the fetch to end, which happens
        // either way.
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return !rig.transcriber->fetchingID().has_value(); }, 10000));
        EXPECT_FALSE(called);
        EXPECT_EQ(rig.transcriber->fetchError(), QLatin1String(row.message));
        // Nothing loaded: the dictation model's state shows the failure.
        EXPECT_EQ(rig.transcriber->status(), ModelStatus::failed(QLatin1String(row.message)));
        const QString folder = rig.transcriber->folderFor(QStringLiteral("openai_whisper-base"));
        EXPECT_FALSE(WhisperModels::isPresent(folder));
        // Hidden files count here as well, so the bytes received before the failure must be gone
        // too.
        EXPECT_TRUE(filesIn(folder).isEmpty()) << filesIn(folder).join(u' ').toStdString();
    }
}

// Offline and refused are told apart from a broken transfer: each names the server, as the
// log's cause does, instead of one text for every failure.
TEST(ModelDownload, EachNetworkFailureSaysWhatHappened) {
    const test::InterfaceLanguage english(QStringLiteral("en"));
    Rig rig;
    rig.prefs->set(WhisperModels::hubURLKey, QStringLiteral("http://127.0.0.1:9"));  // nothing listens
    rig.transcriber->download(QStringLiteral("openai_whisper-base"), [] { ADD_FAILURE() << "downloaded"; });
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !rig.transcriber->fetchingID().has_value(); }, 10000));
    EXPECT_EQ(rig.transcriber->fetchError(),
              "Could not download the model: the server 127.0.0.1 does not accept connections");

    // No request is made from here on: the message is built from the error and the address, and
    // names the host without the path. The interrupted case names no server, since one had been
    // reached.
    const QUrl hub(QStringLiteral("https://huggingface.co/x"));
    using E = HttpReply::Error;
    EXPECT_EQ(ModelDownloader::transferFailure(E::hostNotFound, hub),
              "Could not download the model: the server huggingface.co was not found — check the internet connection");
    EXPECT_EQ(ModelDownloader::transferFailure(E::timedOut, hub),
              "Could not download the model: the server huggingface.co does not answer");
    EXPECT_EQ(ModelDownloader::transferFailure(E::interrupted, hub),
              "Could not download the model: the connection was interrupted");
    EXPECT_EQ(ModelDownloader::transferFailure(E::other, hub),
              "Could not download the model: could not reach the server huggingface.co");
}

// A download helper that fails is named, with what to do, never as a server out of reach: one
// that is not there (scripts/start.sh builds it), one the system cannot start (again; the log
// says why), one of another build, as a rebuild under the running program leaves it (quit and
// start again), one that ends at once or is killed mid-download (again, then scripts/start.sh).
// Through the real helper process and downloader to the speech model's state.
TEST(ModelDownload, AFailingDownloadHelperSaysWhatToDo) {
    const test::InterfaceLanguage english(QStringLiteral("en"));
    LocalHub hub;
    const QByteArray data = body(2 << 20);
    LocalHub::Answer slow{200, data, {}, -1};
    // 2 MiB at this rate take about ten seconds, which leaves time to kill the helper between the
    // first progress and the end of the body.
    slow.bytesPerSecond = 200'000;
    serveLikeTheHub(hub, kBase, data, slow);
    // The real helper lies in the last of the default folders. The check that it can run comes
    // first, so that a missing build fails here and not as a confusing message in the last row.
    const QString helper = PluginModules::defaultFolders().constLast() + QStringLiteral("/voxtell-fetch");
    ASSERT_TRUE(QFileInfo(helper).isExecutable()) << helper.toStdString();
    const QString unstartable = freshFolder(QStringLiteral("unstartable")) + QStringLiteral("/voxtell-fetch");
    // The literal is split because E is a hex digit: written in one piece, the escape would run on
    // past 7f and swallow it.
    writeFile(unstartable, QByteArray("\x7f" "ELF of no machine"));
    // With the execute bit set, the start fails because of the file's contents and not for lack of
    // permission.
    ASSERT_TRUE(QFile::setPermissions(unstartable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const char* missing =
        "Could not download the model: the download helper voxtell-fetch is missing — run scripts/start.sh again, "
        "and it builds it";
    const char* stopped =
        "Could not download the model: the download helper voxtell-fetch stopped — try again, and if it happens "
        "again, run scripts/start.sh again";
    struct Row {
        const char* name;
        QStringList folders;  // where the client looks for the helper, or
        QString program;      // the helper it runs
        bool kill;            // the helper is killed once the body comes
        const char* message;
    };
    // Each pair of similar cases takes a different way in: the first helper is never found in its
    // folder, the second was given by a path where nothing lies. /bin/false starts properly and
    // exits at once, so it must be reported as stopped, not as unable to start.
    const Row rows[] = {
        {"not built", {freshFolder(QStringLiteral("no-helper"))}, {}, false, missing},
        {"gone since the program found it", {}, freshFolder(QStringLiteral("gone")) + QStringLiteral("/voxtell-fetch"),
         false, missing},
        {"there but not startable", {}, unstartable, false,
         "Could not download the model: the download helper voxtell-fetch did not start — try again; the reason is "
         "in the log"},
        {"of another build", {QStringLiteral(VOXTELL_STALE_FETCH_DIR)}, {}, false,
         "Could not download the model: the download helper voxtell-fetch is from another version of Voxtell — quit "
         "Voxtell and run scripts/start.sh again"},
        {"ends at once", {}, QStringLiteral("/bin/false"), false, stopped},
        {"killed mid-download", {}, helper, true, stopped},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The client takes ownership of the transport, so this pointer is kept to ask for the
        // process id later. It is valid as long as client lives and stays null in rows that name
        // folders; the row that kills the helper names a program.
        ProcessHttpTransport* transport = nullptr;
        std::unique_ptr<NetworkClient> client;
        if (row.program.isEmpty()) {
            client = std::make_unique<NetworkClient>(row.folders, nullptr, NetworkPlace::helper);
        } else {
            auto owned = std::make_unique<ProcessHttpTransport>(row.program);
            transport = owned.get();
            client = std::make_unique<NetworkClient>(std::move(owned));
        }
        // The rig gets a plain pointer to the client. The client is declared first and so
        // destroyed after the rig, which must not outlive it.
        Rig rig(std::chrono::seconds(600), false, client.get());
        rig.prefs->set(WhisperModels::hubURLKey, hub.baseURL());
        rig.transcriber->prepare(QStringLiteral("openai_whisper-base"));
        if (row.kill) {
            // Progress above 0 means that body bytes have come through the helper. Killing it
            // sooner could test a failed start instead of a broken transfer.
            ASSERT_TRUE(voxtell::test::waitUntil(
                [&] { return rig.transcriber->status().isDownloading() && rig.transcriber->status().fraction() > 0; },
                10000));
            // An id of 0 would make kill signal the test's own process group, and a negative one
            // other processes, so the id is checked before it is used.
            ASSERT_GT(transport->helperProcessId(), 0);
            ::kill(pid_t(transport->helperProcessId()), SIGKILL);
        }
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return rig.transcriber->status().isFailed(); }, 10000));
        // The messages contain a dash outside Latin-1, so they must be read as UTF-8.
        EXPECT_EQ(rig.transcriber->status().message(), QString::fromUtf8(row.message));
    }
}

// The pinned digest holds even against a hub that declares a digest matching what it serves.
TEST(ModelDownload, PinnedDigestDecidesWhatBecomesAModel) {
    struct Row {
        const char* name;
        bool pinMatches;
        const char* declared;  // "" none, "served", "other"
        bool accepted;
    };
    // The two digests are checked independently and neither outweighs the other: a file must match
    // the pin and also whatever the hub declares. The third row satisfies the hub but not the pin,
    // the fourth the pin but not the hub, and both are refused.
    const Row rows[] = {
        {"pin matches, hub declares nothing", true, "", true},
        {"pin matches, hub declares the same file", true, "served", true},
        {"hub serves another file and declares its digest", false, "served", false},
        {"pin matches, hub declares another digest", true, "other", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LocalHub hub;
        const QByteArray data = body(1 << 20);
        QByteArray served = data;
        // The pin below is always made from data, so a mismatch is produced by changing the served
        // file and not the pin.
        if (!row.pinMatches) served[1000] = char(served[1000] ^ 1);
        // "other" is a well-formed digest of a different file, so the row fails on the comparison
        // and not on the header's format.
        const QByteArray declared = row.declared == std::string_view("served")  ? sha(served)
                                    : row.declared == std::string_view("other") ? sha(data + "x")
                                                                                : QByteArray();
        if (declared.isEmpty()) {
            hub.serve(kBase, {200, served, {}, -1});
        } else {
            // Unlike serveLikeTheHub, this declares no size, so the digest alone decides.
            hub.serve(
                kBase,
                {302, {}, {{"Location", "/storage/ggml-base.bin"}, {"X-Linked-ETag", "\"" + declared + "\""}}, -1});
            hub.serve(QStringLiteral("/storage/ggml-base.bin"), {200, served, {}, -1});
        }
        Rig rig;
        rig.prefs->set(WhisperModels::hubURLKey, hub.baseURL());
        // Pins are kept by model id and must be set before the download. This one is a SHA-1 while
        // the hub declares SHA-256, so the same bytes are hashed both ways.
        rig.pins.insert(QStringLiteral("openai_whisper-base"), sha1(data));
        bool done = false;
        rig.transcriber->download(QStringLiteral("openai_whisper-base"), [&] { done = true; });
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return !rig.transcriber->fetchingID().has_value(); }, 10000));
        const QString folder = rig.transcriber->folderFor(QStringLiteral("openai_whisper-base"));
        // Callback, folder and error text must agree: a refused file gives no callback, no model
        // and a message, an accepted one the reverse.
        EXPECT_EQ(done, row.accepted);
        EXPECT_EQ(WhisperModels::isPresent(folder), row.accepted);
        EXPECT_EQ(rig.transcriber->fetchError().isEmpty(), row.accepted);
        if (row.accepted) {
            EXPECT_EQ(readFile(folder + QStringLiteral("/ggml-base.bin")), data);
        } else {
            EXPECT_TRUE(filesIn(folder).isEmpty()) << filesIn(folder).join(u' ').toStdString();
        }
    }
}

// With a model loaded, the failure of another download goes to fetchError and leaves status alone.
// With nothing loaded, as in the failure tests above, status itself turns to failed.
TEST(ModelDownload, AFailedDownloadOfAnotherModelLeavesTheLoadedOneReady) {
    LocalHub hub;  // serves nothing: 404
    Rig rig;
    rig.prefs->set(WhisperModels::hubURLKey, hub.baseURL());
    rig.loadDictation(QStringLiteral("openai_whisper-base"));
    rig.transcriber->download(QStringLiteral("openai_whisper-small"), [] {});
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !rig.transcriber->fetchingID().has_value(); }, 10000));
    EXPECT_FALSE(rig.transcriber->fetchError().isEmpty());
    EXPECT_TRUE(rig.transcriber->status().isReady());
    EXPECT_TRUE(rig.transcriber->anyReady());
}

TEST(ModelDownload, PlainHttpToAnotherHostIsRefused) {
    LocalHub hub;
    Rig rig;
    // Plain http is accepted for the loopback address, on which the other tests depend, but not
    // for another host, even when the preference asks for it.
    rig.prefs->set(WhisperModels::hubURLKey, QStringLiteral("http://example.com"));
    rig.transcriber->download(QStringLiteral("openai_whisper-base"), [] {});
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !rig.transcriber->fetchingID().has_value(); }, 5000));
    EXPECT_TRUE(rig.transcriber->status().isFailed());
    // A redirect to plain http elsewhere is refused before any connection is made.
    NetworkClient network;
    hub.serve(kBase, {302, {}, {{"Location", "http://example.com/ggml-base.bin"}}, -1});
    // The base address is the local hub, so the first request is allowed and the refusal can come
    // from the redirect alone.
    ModelDownloader viaLoopback(network, QUrl(hub.baseURL()));
    // Two levels: the optional is filled once the downloader has finished, and the result inside
    // it holds either a file or an error.
    std::optional<ModelDownloader::Result> outcome;
    QObject::connect(&viaLoopback, &ModelDownloader::finished, [&](const ModelDownloader::Result& r) { outcome = r; });
    // The slot is connected before the start, so the result cannot be missed. The pin's value does
    // not matter, as no body ever arrives to be checked.
    viaLoopback.start(WhisperModels::repository, {.name = QStringLiteral("ggml-base.bin"), .pin = sha1("x")},
                      freshFolder(QStringLiteral("redirected")));
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return outcome.has_value(); }, 5000));
    ASSERT_FALSE(outcome->has_value());
    EXPECT_EQ(outcome->error().kind, DownloadError::Kind::transfer);
    // Exactly one request reached the hub: the redirect was not followed back to it and the
    // download was not tried again.
    EXPECT_EQ(hub.requests(), QStringList{kBase});
}

// prepare goes the whole way by itself: it finds the model missing, downloads it and loads it, and
// each step shows in the status.
TEST(ModelDownload, PrepareDownloadsAMissingModelWithProgressThenLoadsIt) {
    LocalHub hub;
    const QByteArray data = body(2 << 20);
    serveLikeTheHub(hub, kBase, data, {200, data, {}, -1});
    Rig rig;
    rig.prefs->set(WhisperModels::hubURLKey, hub.baseURL());
    // A folder with the model file but no config.json does not count: it is fetched again.
    const QString folder = rig.transcriber->folderFor(QStringLiteral("openai_whisper-base"));
    QDir().mkpath(folder);
    writeFile(folder + QStringLiteral("/ggml-base.bin"), "stale");
    std::vector<ModelStatus> states;
    // Connected before prepare, since the first state checked below is the download at 0.
    QObject::connect(rig.transcriber.get(), &Transcriber::statusChanged,
                     [&] { states.push_back(rig.transcriber->status()); });
    rig.transcriber->prepare(QStringLiteral("openai_whisper-base"));
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return rig.transcriber->status().isReady(); }, 10000));
    // At least four states: downloading at 0, further progress, loading, and ready as the last.
    // The number of progress steps varies, so loading is looked up from the end.
    ASSERT_GE(states.size(), 4u);
    EXPECT_EQ(states.front(), ModelStatus::downloading(0));
    EXPECT_TRUE(states[1].isDownloading());
    EXPECT_EQ(states[states.size() - 2], ModelStatus::loading());
    EXPECT_EQ(readFile(folder + QStringLiteral("/ggml-base.bin")), data);
    // One engine in the list means that the model was loaded once, after the download, and not
    // tried with the stale file.
    EXPECT_EQ(rig.createdEngines(), QStringList{QStringLiteral("openai_whisper-base+prewarm")});
}

TEST(ModelDownload, AccurateModelDownloadSwitchesLongFilesOn) {
    LocalHub hub;
    const QByteArray data = body(1 << 20);
    serveLikeTheHub(hub, QStringLiteral("/ggerganov/whisper.cpp/resolve/main/ggml-large-v3.bin"), data,
                    {200, data, {}, -1});
    Rig rig;
    rig.prefs->set(WhisperModels::hubURLKey, hub.baseURL());
    // Set to false explicitly, so that the true found later can come from the finished download
    // alone.
    rig.prefs->set(QStringLiteral("accurateFiles"), false);
    EXPECT_FALSE(rig.transcriber->useAccurate());
    rig.transcriber->downloadAccurate();
    EXPECT_TRUE(rig.transcriber->accurateStatus().isDownloading());
    // The switch must not turn on while the file is still arriving, or long files would be sent to
    // a model that is not there yet.
    EXPECT_FALSE(rig.transcriber->useAccurate());
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return rig.transcriber->accurateStatus().isReady(); }, 10000));
    // The stored value is read, not just the live state, so the choice is known to be saved in the
    // preferences.
    EXPECT_EQ(rig.prefs->storedValue(QStringLiteral("accurateFiles")), QJsonValue(true));
    EXPECT_TRUE(rig.transcriber->useAccurate());
    EXPECT_FALSE(rig.transcriber->hasAccurateEngine());  // the check engine is not kept
    EXPECT_EQ(rig.createdEngines(), QStringList{WhisperModels::accurateModelID + QStringLiteral("+prewarm")});
    rig.transcriber->deleteAccurate();
    EXPECT_EQ(rig.transcriber->accurateStatus(), ModelStatus::notDownloaded());
    // The folder itself must be gone, not just emptied of its files.
    EXPECT_FALSE(QDir(rig.transcriber->folderFor(WhisperModels::accurateModelID)).exists());
}

// A small file the hub keeps in the repository itself is answered directly with its git object
// id; only that answer's tag counts, never the tag a storage host puts on a redirected body.
TEST(ModelDownload, AGitObjectIdDeclaredByTheRepositoryIsChecked) {
    struct Row {
        const char* name;
        bool redirected;  // the tag comes from the storage host after a redirect
        bool tagMatches;
        bool pinned;
        bool accepted;
    };
    // The third row has neither a pin nor a digest from the hub, and a storage host's tag proves
    // nothing, so the file is refused. In the last row the same useless tag must not count against
    // a file whose pin matches.
    const Row rows[] = {
        {"repository's own tag matches", false, true, false, true},
        {"repository's own tag differs", false, false, false, false},
        {"storage host's tag is no git object id", true, false, false, false},
        {"storage host's tag does not spoil a pinned file", true, false, true, true},
    };
    const QByteArray data = body(5000);
    // Git hashes a header before the content: "blob", the length and a zero byte. The 5000 must
    // therefore equal the body's size. The zero is added as its own array, because a C string
    // would end at it. The result differs from sha1(data), so tag and pin are two separate checks
    // of the same bytes.
    const QByteArray object =
        QCryptographicHash::hash("blob 5000" + QByteArray(1, '\0') + data, QCryptographicHash::Sha1).toHex();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LocalHub hub;
        // The quotes belong to the header's value, as in any ETag. The wrong tag has the right
        // length and form, so it can fail on its value alone.
        const QByteArray tag = "\"" + (row.tagMatches ? object : sha1("other")) + "\"";
        if (row.redirected) {
            hub.serve(kBase, {302, {}, {{"Location", "/storage/ggml-base.bin"}}, -1});
            hub.serve(QStringLiteral("/storage/ggml-base.bin"), {200, data, {{"ETag", tag}}, -1});
        } else {
            hub.serve(kBase, {200, data, {{"ETag", tag}}, -1});
        }
        NetworkClient network;
        ModelDownloader downloader(network, QUrl(hub.baseURL()));
        std::optional<ModelDownloader::Result> outcome;
        QObject::connect(&downloader, &ModelDownloader::finished,
                         [&](const ModelDownloader::Result& r) { outcome = r; });
        const QString folder = freshFolder(QStringLiteral("git"));
        // An empty pin means that none is known, and then acceptance rests on what the server
        // declares. The algorithm is given because a pin's bytes do not say how they were made.
        downloader.start(WhisperModels::repository,
                         {.name = QStringLiteral("ggml-base.bin"),
                          .size = 5000,
                          .pin = row.pinned ? sha1(data) : QByteArray(),
                          .pinAlgorithm = QCryptographicHash::Sha1},
                         folder);
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return outcome.has_value(); }, 5000));
        EXPECT_EQ(outcome->has_value(), row.accepted);
        // For a refused file, reading the missing path must give an empty array, so one comparison
        // covers both outcomes.
        EXPECT_EQ(readFile(folder + QStringLiteral("/ggml-base.bin")), row.accepted ? data : QByteArray());
        if (row.accepted) {
            // The result carries the SHA-256 of the received bytes even when the file was accepted
            // by a SHA-1 pin or a git object id.
            EXPECT_EQ((*outcome)->sha256, sha(data));
        }
    }
}
