/*
 * Turns the meeting store into what the meetings pages show and carries their commands back to it.
 * Free functions shape a meeting into row text, a status, a file name, subtitles or a chat
 * request, while the list model adds the record button, the settings and a repeated check of the
 * system audio. The detail model lays edits of the title and the speakers' names over the stored
 * meeting, so they show at once while a timer gathers them into fewer writes. Both models pass the
 * store's change signal on as their own, and the pages then read the getters again.
 */
#include "MeetingModels.h"

#include "HistoryModels.h"

#include "core/DiagnosticsLog.h"
#include "core/Formatters.h"
#include "core/Localizer.h"
#include "core/Text.h"
#include "core/Preferences.h"
#include "core/TextInsertion.h"
#include "transcription/SubtitleBuilder.h"

#include <QSaveFile>

#include <cmath>

namespace voxtell::pages {

using namespace Qt::StringLiterals;

// ---- The list ----

namespace MeetingRows {

QString preview(const Meeting& m) {
    // A summary that is present but empty still wins over the transcript, and the preview is then
    // empty.
    if (m.summary) return QString(*m.summary).remove(u"**"_s).replace(u'\n', u' ');
    QStringList first;
    for (qsizetype i = 0; i < std::min<qsizetype>(3, m.lines.size()); ++i) first << m.lines[i].text;
    return first.join(u' ');
}

Status status(const Meeting& m, std::optional<double> progress) {
    switch (m.status) {
    case Meeting::Status::recording: return {Status::Kind::recording, 0, L(u"Запись"_s)};
    case Meeting::Status::transcribing:
        // The store's −1 for a loading model, a missing figure and a NaN all fall through to the
        // spinner.
        if (progress && std::isfinite(*progress) && *progress >= 0) {
            const double p = std::min(*progress, 1.0);
            // The cast cuts the fraction off: 0.5 gives 50% and 0.999 gives 99%.
            return {Status::Kind::progress, p, QString::number(qint64(p * 100)) + u'%'};
        }
        return {Status::Kind::spinner, 0, L(u"Расшифровываю"_s)};
    case Meeting::Status::done: return {};
    case Meeting::Status::failed: return {Status::Kind::failed, 0, L(u"Ошибка"_s)};
    }
    // A status that no case above handles shows no sign, just like a finished meeting.
    return {};
}

QString shortDate(const QDateTime& date) { return HistoryDates().format(date); }

}  // namespace MeetingRows

MeetingListModel::MeetingListModel(MeetingBook& book, Preferences& prefs, FileDialogs dialogs, QObject* parent)
    : QObject(parent), book_(book), prefs_(prefs), dialogs_(std::move(dialogs)) {
    connect(&book_, &MeetingBook::changed, this, &MeetingListModel::changed);
    retest_.setInterval(kRetest);
    connect(&retest_, &QTimer::timeout, this, &MeetingListModel::askSystemAudio);
    // The first question is asked at once; the timer starts when the answer is no.
    askSystemAudio();
}

void MeetingListModel::askSystemAudio() {
    // One question at a time: a timer tick that comes before the answer is dropped, so slow
    // answers do not pile up.
    if (asking_) return;
    asking_ = true;
    book_.systemAudioAvailable().then(this, [this](bool available) {
        asking_ = false;
        const bool missing = !available;
        // Re-tested only while the notice shows; once it is gone it stays gone for this list.
        if (missing)
            retest_.start();
        else
            retest_.stop();
        // The same answer again ends here, so the page is not rebuilt every two seconds while the
        // notice stays up.
        if (missing == systemAudioMissing_) return;
        systemAudioMissing_ = missing;
        Q_EMIT changed();
    });
}

QString MeetingListModel::recordLabel(const QDateTime& now) const {
    if (!book_.isRecording()) return L(u"Записать встречу"_s);
    const auto started = book_.recordingStarted();
    // An unknown start, or one later than `now`, counts as zero seconds.
    const double seconds = started ? std::max<qint64>(0, started->msecsTo(now)) / 1000.0 : 0.0;
    return L(u"Остановить · "_s) + Format::clock(seconds);
}

void MeetingListModel::record() {
    QPointer<MeetingListModel> self(this);
    // The recording state is read inside the queued step and not at the click, so whatever has
    // changed in between decides between stop and start.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self) return;
            if (self->book_.isRecording())
                self->book_.stop();
            else
                self->book_.start(L(u"Встреча"_s));
        },
        Qt::QueuedConnection);
}

QStringList MeetingListModel::modeTitles() {
    return {L(u"Только вручную"_s), L(u"Спрашивать, когда начался созвон"_s), L(u"Записывать автоматически"_s)};
}

int MeetingListModel::modeIndex() const {
    const auto mode = MeetingAuto::fromRaw(prefs_.stringValue(u"meetingAuto"_s, u"ask"_s));
    // An unknown stored value gives −1, which clears the choice in the picker and leaves the
    // preference as it is.
    if (!mode) return -1;
    return int(*mode);
}

void MeetingListModel::setModeIndex(int index) {
    // The index is cast straight to MeetingAutoMode, so this range, the order of modeTitles and
    // the order of the enumerators must change together.
    if (index < 0 || index > 2) return;
    prefs_.set(u"meetingAuto"_s, MeetingAuto::rawValue(MeetingAutoMode(index)));
    // A preference does not pass through the store, so the model has to signal the change itself.
    Q_EMIT changed();
}

bool MeetingListModel::autoSummary() const { return prefs_.boolValue(u"meetingAutoSummary"_s, true); }

void MeetingListModel::setAutoSummary(bool on) {
    prefs_.set(u"meetingAutoSummary"_s, on);
    Q_EMIT changed();
}

void MeetingListModel::importRecording() {
    if (!dialogs_.openRecording) return;
    const auto path = dialogs_.openRecording();
    if (!path || path->isEmpty()) return;
    book_.importFile(*path);
}

// ---- One meeting ----

namespace MeetingText {

QString exportName(const QString& title, const QString& ext) {
    // With the title ".plan" the base becomes "Встреча.plan"; a title of blanks trims to nothing
    // and leaves "Встреча" alone.
    QString base = title;
    // An empty or dot-led name would be a hidden file, or none at all.
    if (base.trimmed().isEmpty() || base.startsWith(u'.')) base = L(u"Встреча"_s) + base.trimmed();
    return Text::portableFileName(base, u'.' + ext);
}

QString srt(const Meeting& m) {
    std::vector<TimedSegment> segments;
    segments.reserve(std::size_t(m.lines.size()));
    for (const MeetingLine& line : m.lines)
        segments.push_back({line.start, line.end, m.displayName(line) + u": "_s + line.text, {}});
    return SubtitleBuilder::srt(SubtitleBuilder::cues(segments, SubtitleStyle::standard));
}

QString handoffRequest(const Meeting& m) {
    return L(
        u"Вот расшифровка встречи «%@». Сделай выжимку: главное, договорённости и задачи (кто — что — когда), открытые вопросы.\n\n%@"_s,
        m.title, m.transcriptText());
}

}  // namespace MeetingText

ChatTarget ChatTarget::chatGPT() {
    return {{u"chatgpt"_s, u"com.openai.chatgpt"_s, u"ChatGPT"_s}, QUrl(u"https://chatgpt.com/"_s)};
}

ChatTarget ChatTarget::claude() {
    return {{u"claude-desktop"_s, u"com.anthropic.claude"_s, u"Claude"_s}, QUrl(u"https://claude.ai/new"_s)};
}

MeetingDetailModel::MeetingDetailModel(MeetingBook& book, QUuid id, Clipboard& clipboard, DesktopActions& desktop,
                                       FileDialogs dialogs, QObject* parent)
    : QObject(parent), book_(book), id_(id), clipboard_(clipboard), desktop_(desktop), dialogs_(std::move(dialogs)) {
    connect(&book_, &MeetingBook::changed, this, &MeetingDetailModel::changed);
    writeTimer_.setSingleShot(true);
    connect(&writeTimer_, &QTimer::timeout, this, &MeetingDetailModel::write);
}

// Leaving the page is leaving the field. The page that showed this is being taken down: it
// hears of the write no more.
MeetingDetailModel::~MeetingDetailModel() {
    // Both links are cut before finishEditing, because its write makes the store publish the list,
    // and that signal must not run through an object being destroyed.
    disconnect(&book_, nullptr, this, nullptr);
    disconnect(this, nullptr, nullptr, nullptr);
    finishEditing();
}

std::optional<Meeting> MeetingDetailModel::meeting() const {
    for (const Meeting& m : book_.meetings()) {
        if (m.id != id_) continue;
        // The edits go over a copy, so the store's meeting stays untouched until write(). A
        // cleared field is an edit too: the optional then holds an empty string, which is shown.
        Meeting shown = m;
        if (title_) shown.title = *title_;
        if (meName_) shown.meName = *meName_;
        if (themName_) shown.themName = *themName_;
        return shown;
    }
    return std::nullopt;
}

QString MeetingDetailModel::facts() const {
    const auto m = meeting();
    if (!m) return {};
    return Format::dateAndTime(m->date, Format::DateStyle::spelledOut) + u" · "_s + Format::humanDuration(m->duration) +
           u" · "_s + m->app;
}

void MeetingDetailModel::editTitle(const QString& text) {
    title_ = text;
    // A timer already running is not pushed back, so steady typing is still saved along the way.
    if (!writeTimer_.isActive()) {
        // With 200 ms since the last write the timer gets 300 ms; with 900 ms, or before the first
        // write, it gets 0 and fires on the next pass of the event loop.
        const qint64 since = sinceWrite_.isValid() ? sinceWrite_.elapsed() : kWriteEvery.count();
        writeTimer_.start(std::max<qint64>(0, kWriteEvery.count() - since));
    }
    Q_EMIT changed();
}

// Every speaker other than "me" is taken as the other side.
void MeetingDetailModel::editName(const QString& speaker, const QString& text) {
    (speaker == u"me"_s ? meName_ : themName_) = text;
    // The timer and the clock are shared with editTitle, so a title and names edited close
    // together go out in one write.
    if (!writeTimer_.isActive()) {
        const qint64 since = sinceWrite_.isValid() ? sinceWrite_.elapsed() : kWriteEvery.count();
        writeTimer_.start(std::max<qint64>(0, kWriteEvery.count() - since));
    }
    Q_EMIT changed();
}

void MeetingDetailModel::finishEditing() {
    writeTimer_.stop();
    write();
}

void MeetingDetailModel::write() {
    // Leaving a field that was not edited neither publishes the list nor counts as a write.
    if (!title_ && !meName_ && !themName_) return;
    QList<Meeting> list = book_.meetings();
    for (Meeting& m : list) {
        if (m.id != id_) continue;
        if (title_) m.title = *title_;
        if (meName_) m.meName = *meName_;
        if (themName_) m.themName = *themName_;
        // The edits are cleared before the list is handed over: the store may signal at once, and
        // meeting() should by then read the stored text.
        title_.reset();
        meName_.reset();
        themName_.reset();
        sinceWrite_.start();
        ++writes_;
        // The loop runs over the list that is moved away here, so the return must follow directly.
        book_.setMeetings(std::move(list));
        return;
    }
    // Deleted meanwhile: nothing to write to.
    title_.reset();
    meName_.reset();
    themName_.reset();
}

void MeetingDetailModel::setBusy(const QString& text) {
    busy_ = text;
    Q_EMIT changed();
}

void MeetingDetailModel::summarize() {
    if (!book_.canSummarize()) {
        // The notice shares its text with the chat handoff; the later one replaces the earlier.
        handoff_ = L(u"Сначала скачайте ИИ-модуль — кнопка выше."_s);
        Q_EMIT changed();
        return;
    }
    finishEditing();  // the summary reads the names as they are now
    setBusy(L(u"Читаю встречу…"_s));
    // The progress callback is held by the store's work and may be called after this model is
    // gone, hence the guarded pointer.
    QPointer<MeetingDetailModel> self(this);
    book_
        .summarize(id_,
                   [self](const QString& text) {
                       if (self) self->setBusy(text);
                   })
        .then(this, [this] { setBusy({}); });
}

void MeetingDetailModel::transcribeAgain() { book_.transcribeAgain(id_); }

// The meeting, the summary and the chat request are all copied through here, so each of them turns
// the copied label on.
void MeetingDetailModel::copy(const QString& text) {
    clipboard_.setText(text);
    copied_ = true;
    Q_EMIT changed();
    // The first copy's reset ends the label; a later copy does not push it back.
    QTimer::singleShot(kCopiedFor, this, [this] {
        copied_ = false;
        Q_EMIT changed();
    });
}

void MeetingDetailModel::copyMeeting() {
    if (const auto m = meeting()) copy(m->markdown());
}

void MeetingDetailModel::copySummary() {
    if (const auto m = meeting(); m && m->summary) copy(*m->summary);
}

bool MeetingDetailModel::exportAs(Export kind) {
    // Name and content come from meeting(), so edits not yet written are in the export.
    const auto m = meeting();
    if (!m || !dialogs_.saveAs) return false;
    const QString ext = kind == Export::markdown ? u"md"_s : kind == Export::text ? u"txt"_s : u"srt"_s;
    const QString text = kind == Export::markdown ? m->markdown()
                         : kind == Export::text   ? m->transcriptText()
                                                  : MeetingText::srt(*m);
    const auto path = dialogs_.saveAs(MeetingText::exportName(m->title, ext), ext);
    if (!path || path->isEmpty()) return false;
    // QSaveFile replaces the target at commit, so a failed write leaves an existing file as it
    // was.
    QSaveFile file(*path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        Paster::log(u"meeting export failed: "_s + file.errorString());
        return false;
    }
    return true;
}

void MeetingDetailModel::handoffTo(const ChatTarget& target) {
    const auto m = meeting();
    if (!m) return;
    copy(MeetingText::handoffRequest(*m));
    bool opened = false;
    for (const AppEntry& app : desktop_.installedApps()) {
        const bool match = std::any_of(target.desktopIds.begin(), target.desktopIds.end(), [&](const QString& id) {
            return app.id.compare(id, Qt::CaseInsensitive) == 0 || app.name.compare(id, Qt::CaseInsensitive) == 0;
        });
        // A match that does not launch does not end the search; the web page is opened when no
        // entry has launched.
        if (match && (opened = desktop_.launch(app))) break;
    }
    if (!opened && target.web.isValid()) desktop_.openUrl(target.web);
    handoff_ = L(u"Расшифровка с запросом скопирована — вставьте её в чат (Ctrl+V) и нажмите Enter."_s);
    Q_EMIT changed();
}

std::optional<QString> MeetingDetailModel::failureText() const {
    const auto m = meeting();
    if (!m || m->status != Meeting::Status::failed) return std::nullopt;
    return L(u"Не получилось расшифровать: %@"_s, m->error ? LafterColon(*m->error) : u"неизвестная ошибка"_s);
}

std::optional<QString> MeetingDetailModel::emptyText() const {
    const auto m = meeting();
    // A summary counts as content, so a finished meeting that has one is not called empty even
    // without lines.
    if (!m || m->status != Meeting::Status::done || !m->lines.isEmpty() || m->summary) return std::nullopt;
    return L(u"В записи не нашлось речи: расшифровка пуста."_s);
}

bool MeetingDetailModel::hasContent() const {
    const auto m = meeting();
    return m && (!m->lines.isEmpty() || m->summary);
}

bool MeetingDetailModel::deleteMeeting() {
    if (dialogs_.confirm && !dialogs_.confirm(L(u"Удалить встречу вместе с записью?"_s), L(u"Удалить"_s))) return false;
    // The edits are dropped before the removal, so neither the timer nor the destructor has
    // anything left to write for this meeting.
    writeTimer_.stop();
    title_.reset();
    meName_.reset();
    themName_.reset();
    book_.remove(id_);
    return true;
}

}  // namespace voxtell::pages
