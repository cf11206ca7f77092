/*
 * Builds the JSON objects that describe a tool and its input, leaving out the optional keys that
 * have no value.
 */
#include "ToolSchema.h"

#include <QJsonArray>

namespace voxtell::mcp {

QJsonObject toolProperty(const char* type, const char* description) {
    return toolProperty(type, description ? QString::fromUtf8(description) : QString());
}

QJsonObject toolProperty(const char* type, const QString& description) {
    QJsonObject p{{QStringLiteral("type"), QLatin1String(type)}};
    // Tests for null, not for empty: a null string leaves the key out, while an empty one that is
    // not null is still written.
    if (!description.isNull()) p.insert(QStringLiteral("description"), description);
    return p;
}

QJsonObject toolSchema(const char* name, const char* description, const QJsonObject& properties,
                       const QStringList& required) {
    QJsonObject input{{QStringLiteral("type"), QStringLiteral("object")}, {QStringLiteral("properties"), properties}};
    // Without required names the key is absent, not an empty array.
    if (!required.isEmpty()) input.insert(QStringLiteral("required"), QJsonArray::fromStringList(required));
    return {{QStringLiteral("name"), QLatin1String(name)},
            {QStringLiteral("description"), QString::fromUtf8(description)},
            {QStringLiteral("inputSchema"), input}};
}

}  // namespace voxtell::mcp
