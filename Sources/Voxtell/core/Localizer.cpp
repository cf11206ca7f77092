#include "Localizer.h"

#include "Preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <atomic>

namespace voxtell {

namespace {
std::atomic<Localizer*> g_shared{nullptr};

std::optional<QHash<QString, QString>> readTable(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject object = doc.object();
    QHash<QString, QString> table;
    table.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString()) return std::nullopt;
        const QString translation = it.value().toString();
        if (Localizer::placeholders(it.key()) == Localizer::placeholders(translation))
            table.insert(it.key(), translation);
    }
    return table;
}
}  // namespace

Localizer::Localizer(Preferences& prefs, Options options, QObject* parent)
    : QObject(parent), prefs_(prefs), options_(std::move(options)) {
    if (options_.tableFolders.isEmpty()) {
        options_.tableFolders << QStringLiteral(":");
        const QString dev = developmentFolder(options_.executablePath);
        if (!dev.isEmpty()) options_.tableFolders << dev;
    }
}

Localizer* Localizer::shared() { return g_shared.load(); }

void Localizer::setShared(Localizer* localizer) { g_shared.store(localizer); }

AppLanguage Localizer::languageInForce() const {
    AppLanguage lang = options_.override.value_or(
        AppLanguages::fromRaw(prefs_.stringValue(QStringLiteral("uiLanguage"))).value_or(AppLanguage::system));
    return AppLanguages::resolve(lang, options_.preferredLanguages);
}

QString Localizer::lookup(const QString& key) const {
    const AppLanguage lang = languageInForce();
    if (lang == AppLanguage::ru) return key;
    for (const QString& code : {AppLanguages::rawValue(lang), QStringLiteral("en")}) {
        const QString value = table(code).value(key);
        if (!value.isEmpty()) return value;
    }
    return key;
}

QHash<QString, QString> Localizer::table(const QString& code) const {
    QMutexLocker guard(&cacheLock_);
    auto it = cache_.constFind(code);
    if (it != cache_.constEnd()) return *it;
    QHash<QString, QString> result;
    for (const QString& folder : options_.tableFolders) {
        if (auto t = readTable(folder + QStringLiteral("/Localization/") + code + QStringLiteral(".json"))) {
            result = std::move(*t);
            break;
        }
    }
    cache_.insert(code, result);
    return result;
}

void Localizer::languageChanged() {
    prefs_.set(QStringLiteral("uiLanguageResolved"), AppLanguages::rawValue(languageInForce()));
    Q_EMIT languageChangedSignal();
}

QString Localizer::format(const QString& pattern, const QStringList& arguments) {
    QString out;
    out.reserve(pattern.size() + 16 * arguments.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('%') && i + 1 < pattern.size()) {
            const QChar n = pattern.at(i + 1);
            if (n == QLatin1Char('@')) {
                if (next < arguments.size()) out += arguments.at(next);
                ++next;
                ++i;
                continue;
            }
            if (n == QLatin1Char('%')) {
                out += QLatin1Char('%');
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

QStringList Localizer::placeholders(const QString& text) {
    static const QRegularExpression re(QStringLiteral("%(?:%|@|[-+ #0]*[0-9]*(?:\\.[0-9]+)?(?:l{0,2}|h)[dfisuxX])"));
    QStringList out;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const QString token = it.next().captured(0);
        if (token != QLatin1String("%%")) out << token;
    }
    return out;
}

QString Localizer::developmentFolder(const QString& executablePath) {
    if (executablePath.isEmpty()) return {};
    QString resolved = QFileInfo(executablePath).canonicalFilePath();
    if (resolved.isEmpty()) return {};
    QDir dir = QFileInfo(resolved).absoluteDir();
    for (int i = 0; i < 6; ++i) {
        if (QFileInfo::exists(dir.filePath(QStringLiteral("Resources/Localization/en.json"))))
            return dir.filePath(QStringLiteral("Resources"));
        if (!dir.cdUp()) break;
    }
    return {};
}

QString L(const QString& key) {
    const Localizer* localizer = Localizer::shared();
    return localizer ? localizer->lookup(key) : key;
}

QString L(const QString& key, const QStringList& arguments) { return Localizer::format(L(key), arguments); }

}  // namespace voxtell
