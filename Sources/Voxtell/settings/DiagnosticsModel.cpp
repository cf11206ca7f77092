/*
 * Builds a problem report, shows its text for approval, and then either saves and mails it or
 * copies it. send() and copy() share one path: build() fetches the text asynchronously under the
 * busy flag, and approved() must return true before anything else happens. The mail step is a
 * callback, for which xdgEmail gives an implementation that falls back to showing the file.
 * Changes of the form's state are announced through changed().
 */
#include "DiagnosticsModel.h"

#include "core/DiagnosticsLog.h"
#include "core/Localizer.h"
#include "core/TextInsertion.h"

#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

namespace voxtell::settings {

ReportDelivery xdgEmail(std::function<void(const QString& file)> reveal, QObject* context) {
    // A QPointer turns null when the context is destroyed, so a late call shows the file instead
    // of starting a process under a dead parent.
    QPointer<QObject> owner(context);
    return {.mail = [reveal = std::move(reveal), owner](const QString& subject, const QString& body,
                                                        const QString& file) {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
        if (program.isEmpty() || !owner) {
            Paster::log(QStringLiteral("report: no xdg-email, showing the file"));
            if (reveal) reveal(file);
            return;
        }
        QStringList arguments{QStringLiteral("--subject"), subject};
        if (!body.isEmpty()) arguments << QStringLiteral("--body") << body;
        arguments << QStringLiteral("--attach") << file;
        auto* mail = new QProcess(owner);
        mail->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mail->setStandardOutputFile(QProcess::nullDevice());
        // Connected before start(), so that a failure during the start is not missed. A crash has
        // no normal exit status and shows the file, as a non-zero code does.
        QObject::connect(mail, &QProcess::finished, owner, [mail, reveal, file](int code, QProcess::ExitStatus status) {
            // Deferred, because the process is still emitting the signal that led here.
            mail->deleteLater();
            if (status == QProcess::NormalExit && code == 0) return;
            Paster::log(QStringLiteral("report: xdg-email failed (%1), showing the file").arg(code));
            if (reveal) reveal(file);
        });
        QObject::connect(mail, &QProcess::errorOccurred, owner, [mail, reveal, file](QProcess::ProcessError error) {
            // A process that never started emits no finished(), so that case is handled here.
            // Other errors are left out: a crash also emits finished(), and the file would be
            // shown twice.
            if (error != QProcess::FailedToStart) return;
            mail->deleteLater();
            Paster::log(QStringLiteral("report: xdg-email did not start, showing the file"));
            if (reveal) reveal(file);
        });
        mail->start(program, arguments);
    }};
}

// `debugLogging` is a function and not a value, so the note tells the state at the time of the
// preview. Without a `folder` function ReportText::folder is used.
DiagnosticsModel::DiagnosticsModel(ProblemReport& report, PreviewDialog preview, ReportDelivery delivery,
                                   Clipboard& clipboard, std::function<bool()> debugLogging,
                                   std::function<QString()> folder, QObject* parent)
    : QObject(parent),
      report_(report),
      preview_(std::move(preview)),
      delivery_(std::move(delivery)),
      clipboard_(clipboard),
      debugLogging_(std::move(debugLogging)),
      folder_(folder ? std::move(folder) : std::function<QString()>(&ReportText::folder)) {}

QString DiagnosticsModel::previewNote() const {
    QString note =
        L(QStringLiteral("Ваши тексты попадают в журнал, только если включена расширенная диагностика. Ключи "
                         "заменены на «%@»."),
          L(ReportText::kKeyMask.toString()));
    note += u' ';
    // An absent `debugLogging_` reads as switched off.
    note += debugLogging_ && debugLogging_() ? L(QStringLiteral("Сейчас она включена."))
                                             : L(QStringLiteral("Сейчас она выключена."));
    return note;
}

// Being defined here, the template can be instantiated only in this source file, where send() and
// copy() use it.
template <typename Then>
void DiagnosticsModel::build(Then then) {
    // A press during a build is ignored, not queued.
    if (busy_) return;
    busy_ = true;
    Q_EMIT changed();
    report_.text(note_).then(this, [this, then](const QString& text) {
        // Cleared and announced before `then`, which may keep the preview open for a long time;
        // the buttons would otherwise look busy until it closes.
        busy_ = false;
        Q_EMIT changed();
        then(text);
    });
}

bool DiagnosticsModel::approved(const QString& title, const QString& confirm, const QString& text) const {
    // Without a preview callback the answer is false, so text nobody has seen is neither sent nor
    // copied.
    return preview_ && preview_({.title = title,
                                 .text = text,
                                 .note = previewNote(),
                                 .confirm = confirm,
                                 .cancel = L(QStringLiteral("Отмена"))});
}

void DiagnosticsModel::send() {
    build([this](const QString& text) {
        if (!approved(L(QStringLiteral("Отправить отчёт")), L(QStringLiteral("Отправить")), text)) return;
        const QString body = note_;
        const auto saved = ProblemReport::save(text, folder_(), QDateTime::currentDateTime());
        if (!saved) Paster::log(QStringLiteral("report: could not write the file (%1)").arg(saved.error()));
        // Emptied on success, or savedLine() would go on telling of an earlier failure.
        saveError_ = saved ? QString() : saved.error();
        // On failure a path is still put together from the folder and the current time. It keeps
        // `lastFile_` from being empty, so that savedLine() gets past its first test and names the
        // error.
        lastFile_ =
            saved ? *saved
                  : QFileInfo(folder_() + u'/' + ReportText::fileName(QDateTime::currentDateTime())).absoluteFilePath();
        if (delivery_.mail) delivery_.mail(report_.subject(), body, lastFile_);
        // Cleared only after approval and the hand-over; a cancelled preview returns earlier and
        // keeps the note.
        note_.clear();
        Q_EMIT changed();
    });
}

QString DiagnosticsModel::savedLine() const {
    // Empty until a first report was approved, so the form shows no line before that.
    if (lastFile_.isEmpty()) return {};
    if (!saveError_.isEmpty())
        return L(QStringLiteral("Не удалось сохранить отчёт в %@: %@"), {lastFile_, LafterColon(saveError_)});
    return L(QStringLiteral("Отчёт сохранён: %@. Если письмо с ним не открылось, приложите этот файл сами."),
             lastFile_);
}

void DiagnosticsModel::copy() {
    build([this](const QString& text) {
        if (!approved(L(QStringLiteral("Скопировать журнал")), L(QStringLiteral("Скопировать")), text)) return;
        clipboard_.setText(text);
        copied_ = true;
        Q_EMIT changed();
        // Turns the "copied" mark off after kCopiedMs, 2 s. With `this` as the context the timer
        // does nothing once the model is gone.
        QTimer::singleShot(kCopiedMs, this, [this] {
            if (!copied_) return;
            copied_ = false;
            Q_EMIT changed();
        });
    });
}

}  // namespace voxtell::settings
