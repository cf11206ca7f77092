#include "core/AppLanguage.h"
#include "core/DiagnosticsLog.h"
#include "core/LegacyMigration.h"
#include "core/Library.h"
#include "core/Localizer.h"
#include "core/Pref.h"
#include "core/Preferences.h"
#include "core/Storage.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

using namespace voxtell;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Voxtell"));
    QApplication::setOrganizationDomain(QStringLiteral("tarvick.com"));

    Preferences prefs(Preferences::defaultFilePath());
    Preferences::setStandard(&prefs);

    Localizer::Options options;
    options.override = AppLanguages::overrideFrom(QApplication::arguments());
    options.executablePath = QApplication::applicationFilePath();
    Localizer localizer(prefs, options);
    Localizer::setShared(&localizer);

    // The former product's data must be in place before the library reads its files.
    LegacyMigration::run(prefs, LegacyMigration::Paths::standard(QApplication::applicationDirPath()));

    Pref::registerDefaults(prefs, localizer);
    localizer.languageChanged();

    Library library(Storage::dataFolder(), prefs);
    library.prune(Retentions::days(prefs));
    Paster::log(QStringLiteral("start: %1 history entries").arg(library.history().size()));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Voxtell"));
    window.setCentralWidget(new QLabel(QStringLiteral("Voxtell")));
    window.resize(720, 480);
    window.show();

    const int status = app.exec();
    Paster::log(QStringLiteral("quit"));
    return status;
}
