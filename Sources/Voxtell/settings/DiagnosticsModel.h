#pragma once

#include "ProblemReport.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace voxtell {
class Clipboard;
}

namespace voxtell::settings {

// The exact text about to leave the program, shown before it goes; true to go on.
struct ReportPreview {
    QString title;
    QString text;
    QString note;  // what the user should know about the text
    QString confirm;
    QString cancel;
};
using PreviewDialog = std::function<bool(const ReportPreview&)>;

// Hands a saved report on: opens a new e-mail with the file attached, else shows the file in
// the file manager.
struct ReportDelivery {
    std::function<void(const QString& subject, const QString& body, const QString& file)> mail;
};

// Starts `xdg-email --subject S [--body B] --attach FILE` (an argument list, no shell); when the
// program is missing, does not start or fails, `reveal(file)` shows the file instead.
ReportDelivery xdgEmail(std::function<void(const QString& file)> reveal, QObject* context);

// The diagnostics section: the extended-logging switch lives in `AdvancedModel`; this is the
// problem report form. Both buttons build the report off the main thread, show its exact text
// and act only on confirmation. Main thread.
class DiagnosticsModel : public QObject {
    Q_OBJECT
public:
    static constexpr int kCopiedMs = 2000;

    DiagnosticsModel(ProblemReport& report, PreviewDialog preview, ReportDelivery delivery, Clipboard& clipboard,
                     std::function<bool()> debugLogging, std::function<QString()> folder = {},
                     QObject* parent = nullptr);

    const QString& note() const { return note_; }
    void setNote(const QString& note) { note_ = note; }

    // Saves the report into Downloads and hands it on; the note is emptied after.
    void send();
    // Puts the report on the clipboard; the note stays.
    void copy();

    bool busy() const { return busy_; }
    bool copied() const { return copied_; }
    // The saved report's path, for the tests and the log.
    const QString& lastFile() const { return lastFile_; }
    // Where the last report is, said under the buttons: the mail program or the file manager
    // that should show it may be missing, or fail without a word.
    QString savedLine() const;

    // What the preview says about the text, by the state of extended logging.
    QString previewNote() const;

Q_SIGNALS:
    void changed();

private:
    template <typename Then>
    void build(Then then);
    // The exact text shown first; true when the user confirmed.
    bool approved(const QString& title, const QString& confirm, const QString& text) const;

    ProblemReport& report_;
    PreviewDialog preview_;
    ReportDelivery delivery_;
    Clipboard& clipboard_;
    std::function<bool()> debugLogging_;
    std::function<QString()> folder_;
    QString note_;
    QString lastFile_;
    QString saveError_;  // why the last report could not be written
    bool busy_ = false;
    bool copied_ = false;
    int copies_ = 0;
};

}  // namespace voxtell::settings
