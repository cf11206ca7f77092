#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace voxtell::mcp {

// The pieces of a tool's entry in tools/list: one property of its input, and the entry itself
// (name, description and the input's JSON schema).
QJsonObject toolProperty(const char* type, const char* description = nullptr);
QJsonObject toolProperty(const char* type, const QString& description);
QJsonObject toolSchema(const char* name, const char* description, const QJsonObject& properties,
                       const QStringList& required = {});

}  // namespace voxtell::mcp
