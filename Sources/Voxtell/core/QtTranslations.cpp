/*
 * Puts Qt's own texts into the interface language by loading one translation file into one reused
 * translator and installing that in the application. follow may be called again at a language
 * change; installed_ records whether the translator is in force, so that it is removed only after
 * it was installed. Lookups go through Translator, which tries again without mnemonics.
 */
#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

#include <cstring>

namespace voxtell {

QtTranslations::QtTranslations(QString folder) : folder_(std::move(folder)) {}

QtTranslations::~QtTranslations() {
    if (installed_) QCoreApplication::removeTranslator(&translator_);
}

QString QtTranslations::defaultFolder() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

QString QtTranslations::qtName(AppLanguage language) {
    switch (language) {
    case AppLanguage::ru: return QStringLiteral("ru");
    case AppLanguage::es: return QStringLiteral("es");
    case AppLanguage::de: return QStringLiteral("de");
    case AppLanguage::fr: return QStringLiteral("fr");
    case AppLanguage::ptBR: return QStringLiteral("pt_BR");
    case AppLanguage::ja: return QStringLiteral("ja");
    case AppLanguage::zhHans: return QStringLiteral("zh_CN");
    case AppLanguage::en:
    case AppLanguage::system: break;
    }
    return {};
}

QString QtTranslations::Translator::translate(const char* context, const char* source, const char* disambiguation,
                                             int n) const {
    QString translated = QTranslator::translate(context, source, disambiguation, n);
    if (!translated.isEmpty() || !source || !std::strchr(source, '&')) return translated;
    // "&&" stands for an ampersand itself; any other "&" marks the mnemonic.
    QByteArray plain;
    // "&Save && E&xit" gives "Save & Exit"; a lone "&" at the very end is dropped, as the
    // terminator after it is not another "&".
    for (const char* c = source; *c; ++c) {
        if (*c != '&')
            plain += *c;
        else if (c[1] == '&')
            plain += *++c;
    }
    return QTranslator::translate(context, plain.constData(), disambiguation, n);
}

bool QtTranslations::follow(AppLanguage language) {
    // The translator is taken out before load replaces its contents; if loading then fails, it
    // stays out and installed_ stays false.
    if (installed_) QCoreApplication::removeTranslator(&translator_);
    installed_ = false;
    const QString name = qtName(language);
    if (name.isEmpty()) return true;
    // The language's file, or that of its language without the region (qtbase_pt.qm for pt_BR).
    if (!translator_.load(QStringLiteral("qtbase_") + name, folder_)) return false;
    installed_ = QCoreApplication::installTranslator(&translator_);
    return installed_;
}

}  // namespace voxtell
