// Every file dialog the program opens, offscreen: each starts in the user's home, a save in the
// documents folder when there is one, an open dialog later where the last one was (as Qt's
// dialog remembers), and never in the folder the program was started from; and each speaks the
// interface language.
#include "core/QtTranslations.h"
#include "pages/MeetingsPage.h"
#include "pages/PageSwitch.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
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
    // Its own words: "Look in:", "File name:", "Files of type:", then its buttons.
    QStringList words;
};

QStringList wordsOf(const QFileDialog& dialog) {
    QStringList words;
    for (const char* label : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
        if (auto* l = dialog.findChild<QLabel*>(QLatin1String(label))) words << l->text();
    if (auto* box = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox")))
        for (QAbstractButton* b : box->buttons()) words << b->text();
    return words;
}
Shown shownBy(const std::function<void()>& open, const QString& choose = {}) {
    Shown shown;
    int tries = 0;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        shown.folder = dialog->directory().absolutePath();
        shown.words = wordsOf(*dialog);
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

TEST(FileDialogs, EachSpeaksTheInterfaceLanguageWhereQtHasItsWords) {
    const FileDialogs meetings = standardFileDialogs(nullptr);
    const struct {
        const char* what;
        std::function<void()> open;
    } dialogs[] = {
        {"files to transcribe", [] { (void)chooseMediaFiles(); }},
        {"a transcription's text", [] { (void)saveInDialog(QStringLiteral("урок 1.txt"), QStringLiteral("txt")); }},
        {"a meeting's export", [&] { (void)meetings.saveAs(QStringLiteral("Встреча"), QStringLiteral("md")); }},
    };
    QtTranslations qt;
    const auto wordsIn = [&](AppLanguage language) {
        EXPECT_TRUE(qt.follow(language)) << qPrintable(AppLanguages::rawValue(language))
                                         << ": Qt's translation is there";
        QList<QStringList> words;
        for (const auto& d : dialogs) words << shownBy(d.open).words;
        return words;
    };
    const QList<QStringList> english = wordsIn(AppLanguage::en);
    for (const QStringList& words : english) ASSERT_GE(words.size(), 4) << "the dialog's own words were found";
    EXPECT_TRUE(english[1].contains(QStringLiteral("Cancel"))) << english[1].join(u'|').toStdString();
    // In Russian, as Qt says them.
    const QList<QStringList> russian = wordsIn(AppLanguage::ru);
    EXPECT_EQ(russian[1].join(u'|').toStdString(),
              "Перейти к:|&Имя файла:|Типы файлов:|&Сохранить|Отмена");
    // In every other language Qt translates: none of the English words is left.
    for (const AppLanguage language : AppLanguages::allCases()) {
        if (language == AppLanguage::system || language == AppLanguage::en) continue;
        const QList<QStringList> words = wordsIn(language);
        for (qsizetype i = 0; i < english.size(); ++i)
            for (const QString& word : english[i])
                EXPECT_FALSE(words[i].contains(word)) << qPrintable(AppLanguages::rawValue(language)) << ", "
                                                      << dialogs[i].what << ": \"" << word.toStdString() << "\" in "
                                                      << words[i].join(u'|').toStdString();
    }
    // And back in English.
    EXPECT_EQ(wordsIn(AppLanguage::en), english);
}
