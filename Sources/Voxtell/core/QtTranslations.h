#pragma once

#include "AppLanguage.h"

#include <QString>
#include <QTranslator>

namespace voxtell {

// Qt's own texts in the interface language: its file dialogs ("Look in", "File name", "Save",
// "Cancel"), the standard buttons of its message boxes and the menus of its text fields, from
// Qt's translations (qtbase_<language>.qm; Debian's qt6-translations-l10n). English, and a
// language Qt has no translation of, keep Qt's English.
class QtTranslations {
public:
    // `folder` holds the translation files; by default where this Qt keeps them.
    explicit QtTranslations(QString folder = defaultFolder());
    ~QtTranslations();
    QtTranslations(const QtTranslations&) = delete;
    QtTranslations& operator=(const QtTranslations&) = delete;

    // Puts the translation of a resolved language in force in the application, in place of
    // the one before. Whether Qt now speaks that language (English: always).
    bool follow(AppLanguage language);

    // Qt's name of the translation of a resolved language ("ru", "pt_BR", "zh_CN"); empty for
    // English.
    static QString qtName(AppLanguage language);
    static QString defaultFolder();

    // Qt's translator, which for a word with a mnemonic it has no translation of ("&Look in:")
    // gives its translation of the word without one ("Look in:"): Qt's dialogs gained mnemonics
    // that most of its translations have not caught up with.
    class Translator : public QTranslator {
    public:
        QString translate(const char* context, const char* source, const char* disambiguation = nullptr,
                          int n = -1) const override;
    };

private:
    QString folder_;
    Translator translator_;
    bool installed_ = false;
};

}  // namespace voxtell
