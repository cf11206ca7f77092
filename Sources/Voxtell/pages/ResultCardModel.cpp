/*
 * Holds the state behind a result card and runs its actions. Each action changes the optional
 * fields and emits changed, from which a view reads everything anew. AI work is asynchronous: busy
 * text is set at the start, and each callback first checks through a QPointer that the model still
 * exists, then stores a result or a failure and clears the busy text. Long texts and subtitles are
 * translated step by step, each answer starting the next request, with the partial results in
 * shared lists that outlive the calls.
 */
#include "ResultCardModel.h"

#include "AIModule.h"
#include "TranscribeTexts.h"
#include "ai/AIAssistant.h"
#include "core/Formatters.h"
#include "core/Localizer.h"
#include "core/Text.h"
#include "core/TextInsertion.h"

#include <QPointer>
#include <QSaveFile>
#include <QTimer>

#include <cmath>

namespace voxtell::pages {

namespace {
// Handed to AIAssistant::split when a transcript is cut for translation; each resulting piece is
// one request.
constexpr qsizetype kTranslationPiece = 2500;
}

ResultCardModel::ResultCardModel(CardSource source, CardServices services, QObject* parent)
    : QObject(parent), source_(std::move(source)), services_(std::move(services)) {
    // Passes the module's signal on, so that a view asks showsDownloadHint again when the module's
    // state changes.
    connect(&services_.module, &AIModule::changed, this, &ResultCardModel::changed);
}

QString ResultCardModel::captionLine() const {
    // Counts the words of the source, so the line stays the same while a translation is shown.
    return source_.caption + QStringLiteral(" · ") + Format::words(Text::wordCount(source_.text));
}

bool ResultCardModel::showsDownloadHint() const {
    return !services_.module.ready() && !services_.ai.routesToCloud(AITask::summaries);
}

void ResultCardModel::openLink(const QString& link) {
    const QUrl url(link);
    // The link comes out of a generated summary, so it is filtered before it is opened. Without an
    // openURL service a click does nothing.
    if (opensFromSummary(url) && services_.openURL) services_.openURL(url);
}

void ResultCardModel::copy(const QString& text) {
    services_.clipboard.setText(text);
    copied_ = true;
    Q_EMIT changed();
    // Each copy ends its own "copied" time; a later copy does not put an earlier end off.
    QTimer::singleShot(services_.copiedFor, this, [this] {
        copied_ = false;
        Q_EMIT changed();
    });
}

void ResultCardModel::copySummary() {
    if (summary_) copy(*summary_);
}

void ResultCardModel::saveShown() { save(shownText(), QStringLiteral("txt"), QString()); }

void ResultCardModel::save(const QString& text, const QString& ext, const QString& suffix) {
    if (!services_.save) return;
    const std::optional<QString> path = services_.save(proposedFileName(source_.title, suffix, ext), ext);
    // A cancelled dialog is not an error and leaves the state as it was.
    if (!path || path->isEmpty()) return;
    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failed
    // write leaves an existing file as it was.
    QSaveFile file(*path);
    const QByteArray bytes = text.toUtf8();
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) return;
    // The user believes the text is kept: say that it is not.
    error_ = L(QStringLiteral("Не удалось сохранить %@: %@"), *path, LafterColon(file.errorString()));
    Q_EMIT changed();
}

// On false the caller must stop: the error is already set and announced, and the busy text is
// untouched. On true an earlier error is cleared and the caller has to end the work by resetting
// busy_, on success as well as through fail.
bool ResultCardModel::begin(AITask task, const QString& busy) {
    if (!services_.ai.usable(task)) {
        error_ = L(QStringLiteral("Сначала скачайте ИИ-модуль — кнопка ниже."));
        Q_EMIT changed();
        return false;
    }
    error_.reset();
    busy_ = busy;
    Q_EMIT changed();
    return true;
}

void ResultCardModel::fail(const AIError& error) {
    error_ = error.message;
    busy_.reset();
    Q_EMIT changed();
}

void ResultCardModel::makeSummary() {
    if (!begin(AITask::summaries, L(QStringLiteral("Читаю…")))) return;
    // The callbacks may run after the card is closed; the QPointer turns null when the model is
    // deleted, which a captured this would not show.
    QPointer<ResultCardModel> self(this);
    services_.ai.summarize(
        source_.text,
        [self](const QString& progress) {
            if (!self) return;
            self->busy_ = progress;
            Q_EMIT self->changed();
        },
        [self](AIResult result) {
            if (!self) return;  // the card is gone
            if (!result) return self->fail(result.error());
            // The old summary is replaced only here, so a failed attempt leaves it in place.
            self->summary_ = *result;
            self->busy_.reset();
            Q_EMIT self->changed();
        });
}

void ResultCardModel::translate(TranslateTarget target) {
    if (!begin(AITask::translation, L(QStringLiteral("Перевожу…")))) return;
    // Cuts the source and not the shown text, so choosing another language translates the original
    // again and not a translation.
    translateFrom(std::make_shared<QStringList>(AIAssistant::split(source_.text, kTranslationPiece)),
                  std::make_shared<QStringList>(), target);
}

// The number of finished pieces is also the index of the next one: with three pieces, requests go
// out at 0, 1 and 2, and at 3 the parts are joined with spaces. The translation is set only then,
// so a failure halfway keeps the text shown before.
void ResultCardModel::translateFrom(std::shared_ptr<QStringList> pieces, std::shared_ptr<QStringList> done,
                                    TranslateTarget target) {
    if (done->size() == pieces->size()) {
        translation_ = done->join(QLatin1Char(' '));
        busy_.reset();
        Q_EMIT changed();
        return;
    }
    QPointer<ResultCardModel> self(this);
    services_.ai.translate(pieces->at(done->size()), TranslateTargets::title(target),
                           [self, pieces, done, target](AIResult result) {
                               if (!self) return;
                               if (!result) return self->fail(result.error());
                               done->append(*result);
                               self->translateFrom(pieces, done, target);
                           });
}

void ResultCardModel::showOriginal() {
    translation_.reset();
    Q_EMIT changed();
}

void ResultCardModel::setSubtitleStyle(SubtitleStyle style) {
    subStyle_ = style;
    Q_EMIT changed();
}

void ResultCardModel::setSubtitleLanguage(const QString& code) {
    subLang_ = code;
    Q_EMIT changed();
}

void ResultCardModel::saveSubtitles() {
    const std::optional<TranslateTarget> target = TranslateTargets::fromCode(subLang_);
    // "orig" is no target's code, so the original segments are exported at once without any AI
    // work.
    if (!target) return exportSubtitles(source_.segments);
    if (!services_.module.ready()) {
        error_ = L(QStringLiteral("Для перевода субтитров скачайте ИИ-модуль."));
        Q_EMIT changed();
        return;
    }
    busy_ = L(QStringLiteral("Перевожу субтитры…"));
    Q_EMIT changed();
    translateSegment(std::make_shared<std::vector<TimedSegment>>(), 0, *target);
}

// Handles one segment and calls itself for the next; at the end the collected list is exported. A
// failure stops the chain, and nothing is written from the part already done.
void ResultCardModel::translateSegment(std::shared_ptr<std::vector<TimedSegment>> segments, size_t index,
                                       TranslateTarget target) {
    const size_t count = source_.segments.size();
    if (index == count) {
        busy_.reset();
        Q_EMIT changed();
        return exportSubtitles(*segments);
    }
    QPointer<ResultCardModel> self(this);
    const TimedSegment& original = source_.segments[index];
    // Captures the times by value because it runs after this call has returned. It uses self
    // unchecked, so the asynchronous caller below checks it first.
    const auto next = [self, segments, index, count, target, start = original.start,
                       end = original.end](const QString& text) {
        segments->push_back(TimedSegment{start, end, text, {}});
        // Whole per cent, dividing first: with 100 segments the 29th reads 28.
        const double share = double(index + 1) / double(count) * 100.0;
        self->busy_ = L(QStringLiteral("Перевожу субтитры %@%%"), QString::number(qint64(std::floor(share))));
        Q_EMIT self->changed();
        self->translateSegment(segments, index + 1, target);
    };
    const QString trimmed = original.text.trimmed();
    // A blank segment needs no request, but still gets its entry with its times, so the list keeps
    // one entry per source segment and the percentage moves on.
    if (trimmed.isEmpty()) return next(QString());
    services_.ai.translate(trimmed, TranslateTargets::title(target), [self, next](AIResult result) {
        if (!self) return;
        if (!result) return self->fail(result.error());
        next(*result);
    });
}

// Original and translated segments both end here; the cues are built at this point, from the style
// chosen at the time of export.
void ResultCardModel::exportSubtitles(const std::vector<TimedSegment>& segments) {
    const QString text = SubtitleBuilder::srt(SubtitleBuilder::cues(segments, subStyle_));
    save(text, QStringLiteral("srt"),
         subLang_ == QLatin1String("orig") || !TranslateTargets::fromCode(subLang_) ? QString()
                                                                                    : QLatin1Char('.') + subLang_);
}

}  // namespace voxtell::pages
