#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace voxtell {

// A writing guide for one image or video generator (or one kind of generated picture),
// found in a dictation by its trigger words.
struct PromptSkill {
    QString id;
    QString name;
    QStringList triggers;
    QString guide;                   // short rules, for the local model
    std::optional<QString> details;  // long rules, for a cloud model

    bool operator==(const PromptSkill&) const = default;

    // The eleven built-in skills, in order.
    static const QList<PromptSkill>& builtIn();

    // The skills in force: `prompt-skills.json` of `dataFolder` when it decodes as a whole
    // (even an empty list), else the built-ins. Read afresh on every call.
    static QList<PromptSkill> load(const QString& dataFolder);

    // The first skill the text names: by a trigger standing as a whole word, or by a
    // trigger's key of six or more characters inside the text's key.
    static std::optional<PromptSkill> detect(const QString& text, const QList<PromptSkill>& skills);
    static std::optional<PromptSkill> detect(const QString& text);  // skills of the data folder
};

}  // namespace voxtell
