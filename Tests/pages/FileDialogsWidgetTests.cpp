// Every file dialog the program opens, offscreen: each starts in the user's home, a save in the
// documents folder when there is one, an open dialog later where the last one was (as Qt's
// dialog remembers), and never in the folder the program was started from.
#include "pages/MeetingsPage.h"
#include "pages/PageSwitch.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTimer>

#include <functional>

using namespace voxtell;
using namespace voxtell::pages;

namespace {

// What the file dialog that `open` shows (and waits for) starts with: its folder and, for a
// save, the name filled in. The dialog is cancelled at once, or, given `choose`, that file is
// chosen in it.
struct Shown {
    QString folder, name;
};
Shown shownBy(const std::function<void()>& open, const QString& choose = {}) {
    Shown shown;
    int tries = 0;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        shown.folder = dialog->directory().absolutePath();
        if (dialog->acceptMode() == QFileDialog::AcceptSave)
            shown.name = QFileInfo(dialog->selectedFiles().value(0)).fileName();
        // A dialog that will not take the file is cancelled after a second: the test fails, not hangs.
        if (choose.isEmpty() || ++tries > 50) return dialog->reject();
        // As typed into its name field.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!name) return;
        dialog->setDirectory(QFileInfo(choose).absolutePath());
        name->setText(QFileInfo(choose).fileName());
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog hides it
    });
    poll.start();
    open();
    return shown;
}

}  // namespace

TEST(FileDialogs, EachStartsAtHomeInDocumentsOrWhereTheUserLastChoseNeverWhereTheProgramStarted) {
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(test::freshFolder(QStringLiteral("started-here"))));
    const QString home = QDir::homePath();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const FileDialogs meetings = standardFileDialogs(nullptr);
    const struct {
        const char* what;
        std::function<void()> open;
        QString proposed;  // a save's name
    } dialogs[] = {
        {"files to transcribe", [] { (void)chooseMediaFiles(); }, {}},
        {"a folder to transcribe", [] { (void)chooseMediaFolder(); }, {}},
        {"a transcription's text", [] { (void)saveInDialog(QStringLiteral("урок 1.txt"), QStringLiteral("txt")); },
         QStringLiteral("урок 1.txt")},
        {"a recording to import as a meeting", [&] { (void)meetings.openRecording(); }, {}},
        {"a meeting's export", [&] { (void)meetings.saveAs(QStringLiteral("Встреча"), QStringLiteral("md")); },
         QStringLiteral("Встреча")},
    };
    // The first dialogs, with no folder of the user's last choice yet.
    QDir(documents).removeRecursively();
    for (const auto& d : dialogs) {
        const Shown shown = shownBy(d.open);
        EXPECT_EQ(shown.folder.toStdString(), home.toStdString()) << d.what << ", without a documents folder";
        EXPECT_EQ(shown.name, d.proposed) << d.what;
    }
    // A save starts in the documents folder; an open dialog where the last one was.
    ASSERT_TRUE(QDir().mkpath(documents));
    for (const auto& d : dialogs) {
        const QString folder = shownBy(d.open).folder;
        EXPECT_NE(folder, QDir::currentPath()) << d.what;
        if (!d.proposed.isEmpty()) {
            EXPECT_EQ(folder.toStdString(), documents.toStdString()) << d.what;
        }
    }
    // A recording chosen in a folder of lectures: the next open dialog starts there.
    const QString lectures = QDir(test::freshFolder(QStringLiteral("lectures"))).absolutePath();
    test::writeFile(lectures + QStringLiteral("/урок 1.mp3"), "ID3");
    (void)shownBy([&] { (void)meetings.openRecording(); }, lectures + QStringLiteral("/урок 1.mp3"));
    EXPECT_EQ(shownBy([] { (void)chooseMediaFiles(); }).folder.toStdString(), lectures.toStdString());
    QDir::setCurrent(before);
}
