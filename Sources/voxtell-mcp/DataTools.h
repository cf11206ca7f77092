#pragma once

#include "Stores.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace voxtell::mcp {

// What a tool answers: one text for the agent, and whether the call failed (a missing or bad
// argument, a store that cannot be read, nothing found under an id).
struct ToolText {
    QString text;
    bool isError = false;
};

// The five tools on meetings, notes and dictations: list_meetings, get_meeting, search,
// list_notes, recent_dictations. They read meetings.json and history.json of `dataFolder` at
// every call and write nothing. Dates show, and days are counted, in `zone` (the user's own).
QJsonArray dataToolSchemas();
bool isDataTool(const QString& name);
ToolText callDataTool(const QString& name, const QJsonObject& arguments, const QString& dataFolder,
                      const QTimeZone& zone = QTimeZone::LocalTime);

// "14 марта 2025, 09:30" in `zone`, from milliseconds since 1970; empty without a date.
QString humanDate(const std::optional<qint64>& msecs, const QTimeZone& zone = QTimeZone::LocalTime);
// Minutes and two-digit seconds, the minutes never wrapped into hours: 4,530 s is "75:30".
QString clockText(double seconds);

}  // namespace voxtell::mcp
