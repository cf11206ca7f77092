/*
 * Gives page tests in-memory fakes whose answers are plain public fields: a test fills them, hands
 * the fakes to a page, then reads back what was recorded. Replacing or removing meetings emits the
 * change signal by itself; after writing to a field directly, a test calls publish() so that
 * listeners look again. The free functions at the end build meetings and lines to fill the list
 * with.
 */
#pragma once

// The meeting store as the meetings pages see it, held in memory; records what was asked.
#include "pages/MeetingModels.h"

#include <QPromise>
#include <QTimeZone>
#include <QStringList>

namespace voxtell::test {

struct FakeMeetingBook final : pages::MeetingBook {
    QList<Meeting> list;
    bool recording = false;
    std::optional<QDateTime> started;
    QString error;
    QHash<QUuid, double> progressOf;
    bool summaries = true;
    bool systemAudio = true;
    int systemAudioAsked = 0;
    // Grows in setMeetings() alone; remove() edits the list without counting here.
    int writes = 0;
    QStringList calls;
    // When set, this handler or the test must finish `summary`, or the returned future stays
    // pending.
    std::function<void(std::function<void(const QString&)>)> onSummarize;  // else finishes at once
    std::shared_ptr<QPromise<void>> summary;

    const QList<Meeting>& meetings() const override { return list; }
    void setMeetings(QList<Meeting> meetings) override {
        list = std::move(meetings);
        ++writes;
        Q_EMIT changed();
    }
    bool isRecording() const override { return recording; }
    std::optional<QDateTime> recordingStarted() const override { return started; }
    QString lastError() const override { return error; }
    std::optional<double> progress(const QUuid& id) const override {
        const auto it = progressOf.constFind(id);
        // An id with no entry gives nullopt, which differs from a stored 0.0.
        return it == progressOf.cend() ? std::nullopt : std::optional(*it);
    }
    // Only logged: `recording` and `started` keep what the test gave them.
    void start(const QString& app) override { calls << "start " + app; }
    void stop() override { calls << "stop"; }
    void importFile(const QString& path) override { calls << "import " + path; }
    void remove(const QUuid& id) override {
        calls << "remove";
        list.removeIf([&](const Meeting& m) { return m.id == id; });
        Q_EMIT changed();
    }
    void transcribeAgain(const QUuid&) override { calls << "again"; }
    QFuture<void> summarize(const QUuid&, std::function<void(const QString&)> onProgress) override {
        calls << "summarize";
        // Stored and started before the handler runs, so the handler can finish it at once or the
        // test can later. A second call drops this reference; destroying an unfinished promise
        // cancels its future.
        summary = std::make_shared<QPromise<void>>();
        summary->start();
        if (onSummarize)
            onSummarize(std::move(onProgress));
        else
            summary->finish();
        return summary->future();
    }
    bool canSummarize() const override { return summaries; }
    QFuture<bool> systemAudioAvailable() override {
        ++systemAudioAsked;
        return QtFuture::makeReadyValueFuture(systemAudio);
    }
    void publish() { Q_EMIT changed(); }
};

// Desktop entries and opened addresses, recorded.
struct FakeDesktop final : DesktopActions {
    QList<AppEntry> apps;
    QStringList launched;
    QList<QUrl> opened;
    QList<AppEntry> installedApps() override { return apps; }
    bool launch(const AppEntry& app) override {
        launched << app.id;
        return true;
    }
    int closeWindows(const AppEntry&) override { return 0; }
    bool openUrl(const QUrl& url) override {
        opened << url;
        return true;
    }
};

inline Meeting meeting(const QString& title, Meeting::Status status, QList<MeetingLine> lines = {},
                       std::optional<QString> summary = std::nullopt) {
    // The same fixed UTC moment each time, so a test that needs different dates must set them
    // itself.
    Meeting m = Meeting::make(QDateTime(QDate(2026, 3, 14), QTime(15, 30), QTimeZone::UTC), title, "Zoom", status);
    m.duration = 1865;
    m.lines = std::move(lines);
    m.summary = std::move(summary);
    return m;
}

inline MeetingLine line(double start, const QString& speaker, const QString& text) {
    MeetingLine l;
    l.start = start;
    // A line starting at 10 ends at 13, so starts less than 3 apart overlap.
    l.end = start + 3;
    l.speaker = speaker;
    l.text = text;
    return l;
}

}  // namespace voxtell::test
