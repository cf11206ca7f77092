#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <ostream>

// Texts show as text in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace voxtell::mcp::test {

// Whether `actual` holds everything `expected` names: objects by the keys given (the string
// "<absent>" asks that a key be missing), arrays element by element and of the same length,
// everything else equal. Returns the path of the first difference, or an empty string.
inline QString mismatch(const QJsonValue& actual, const QJsonValue& expected,
                        const QString& path = QStringLiteral("$")) {
    if (expected.isObject()) {
        if (!actual.isObject()) return path + QStringLiteral(" is not an object");
        const QJsonObject a = actual.toObject();
        const QJsonObject e = expected.toObject();
        for (auto it = e.begin(); it != e.end(); ++it) {
            const QString at = path + QLatin1Char('.') + it.key();
            if (it.value() == QJsonValue(QStringLiteral("<absent>"))) {
                if (a.contains(it.key())) return at + QStringLiteral(" should be absent");
                continue;
            }
            if (!a.contains(it.key())) return at + QStringLiteral(" is missing");
            if (QString m = mismatch(a.value(it.key()), it.value(), at); !m.isEmpty()) return m;
        }
        return {};
    }
    if (expected.isArray()) {
        if (!actual.isArray()) return path + QStringLiteral(" is not an array");
        const QJsonArray a = actual.toArray(), e = expected.toArray();
        if (a.size() != e.size()) return path + QStringLiteral(" has %1 elements, not %2").arg(a.size()).arg(e.size());
        for (qsizetype i = 0; i < e.size(); ++i)
            if (QString m = mismatch(a[i], e[i], path + QStringLiteral("[%1]").arg(i)); !m.isEmpty()) return m;
        return {};
    }
    if (actual != expected)
        return path + QStringLiteral(" is %1, not %2")
                          .arg(QString::fromUtf8(QJsonDocument(QJsonArray{actual}).toJson(QJsonDocument::Compact)),
                               QString::fromUtf8(QJsonDocument(QJsonArray{expected}).toJson(QJsonDocument::Compact)));
    return {};
}

inline QJsonObject object(const QByteArray& json) { return QJsonDocument::fromJson(json).object(); }

}  // namespace voxtell::mcp::test
