#pragma once

#include <QString>
#include <QStringView>

namespace voxtell {

// A failed download, as the user is told about it.
struct LinkError {
    enum class Kind {
        message,     // a failure, shown as it is
        needsUpdate  // the site changed, or the downloader's extractor is out of date: a newer one is needed
    };
    Kind kind = Kind::message;
    QString text;

    bool operator==(const LinkError&) const = default;

    // The message for the downloader's error output. The rules look at its ERROR lines first
    // (warnings such as a missing ffmpeg name other things), then at the whole output; with no
    // rule matching, the last ERROR line is shown as it is; with none, a general message. A
    // failure that needs a newer downloader names the version that ran (`downloaderVersion`,
    // empty when unknown) and how to get a newer one.
    static LinkError from(QStringView errorOutput, const QString& downloaderVersion = {});
    static QString updateMessage(const QString& downloaderVersion);
};

namespace LinkText {
// Running text of a WebVTT file: headers, notes, timings, cue numbers, tags, entities and
// bracketed sound notes dropped, a line repeating the one before it left out. Pure.
QString plainTextFromVTT(QStringView vtt);
}  // namespace LinkText

}  // namespace voxtell
