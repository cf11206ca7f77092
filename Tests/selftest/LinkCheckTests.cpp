// --test-link in the test process against a local site through Debian's yt-dlp: afterwards the
// history holds the same entries as before, also when another entry arrives right after the
// job's own, before the mode looks at the job again.
#include "core/Library.h"
#include "recognition/Rig.h"
#include "selftest/AssistantChecks.h"
#include "selftest/ModeRun.h"
#include "support/LinkSite.h"
#include "transcription/TranscribeGate.h"

#include <gtest/gtest.h>

namespace voxtell::selftest {
namespace {

TEST(LinkCheck, TakesBackOnlyTheEntryItsJobAdded) {
    const test::LinkMedia media;
    ASSERT_TRUE(media.ok);
    test::LinkSite site(media);
    test::Rig rig;
    rig.makePresent(QStringLiteral("openai_whisper-base"));
    rig.prefs->set(QStringLiteral("model"), QStringLiteral("openai_whisper-base"));
    Library library(test::freshFolder(QStringLiteral("stores")), *rig.prefs);
    Transcript own;
    own.text = QStringLiteral("Запись пользователя.");
    library.insertTranscript(own);
    TranscribeGate gate;
    QObject context;

    // Another producer's entry, right after the one the job puts in.
    Transcript other;
    other.text = QStringLiteral("Другая запись.");
    bool added = false;
    QObject::connect(&library, &Library::historyChanged, &context, [&] {
        if (added || library.history().isEmpty() || library.history().first().source != Transcript::Source::link)
            return;
        added = true;
        library.insertTranscript(other);
    });

    SelfTestServices services{
        .context = &context,
        .prefs = rig.prefs.get(),
        .library = &library,
        .transcriber = rig.transcriber.get(),
        .gate = &gate,
    };
    SelfTestStarters starters;
    addAssistantChecks(starters);
    CapturedOutput out;
    ASSERT_TRUE(
        runMode(starters, services, out, SelfTestMode::link, {"--test-link", site.url("/lecture.html")}, 60'000));
    EXPECT_TRUE(out.lines().contains("STAGE: done")) << out.text().toStdString();
    EXPECT_TRUE(out.lines().contains("TEXT: Hello, world. This is a test.")) << out.text().toStdString();
    ASSERT_TRUE(added);
    EXPECT_EQ(library.history(), (QList<Transcript>{other, own}));
}

}  // namespace
}  // namespace voxtell::selftest
