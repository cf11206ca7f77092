#pragma once

#include "JsonArrayStream.h"
#include "JsonWriter.h"
#include "Storage.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxtell {

// One entry of the history (history.json, newest first).
struct Transcript {
    enum class Source { dictation, file, link, note };

    QUuid id = QUuid::createUuid();
    QDateTime date = QDateTime::currentDateTimeUtc();
    QString text;
    double duration = 0;  // seconds of audio the text came from; link entries store 0
    Source source = Source::dictation;
    std::optional<QString> title;
    // A dictation no speech model could recognise yet: its recording's file name in Audio/.
    // The text stays empty until a model recognises it.
    std::optional<QString> pendingAudio;
    // Why a kept recording could not be recognised (an interface text, shown through Lagain):
    // the recording stays in Audio/ while `pendingAudio` names it, and it is tried again when a
    // model becomes ready. Set without `pendingAudio` by earlier versions when the recording was
    // not there.
    std::optional<QString> recognitionFailure;
    // The kept recording is the one "Сохранять аудиозаписи" saved with the dictation: it stays
    // in Audio/ once recognised or deleted.
    bool audioSaved = false;
    // When a kept dictation's text came, days after the dictation perhaps: the retention counts
    // its age from then. None for an entry whose text came with it.
    std::optional<QDateTime> recognizedAt;
    // The kept recording a recognised entry's text came from, while it is still in Audio/ (its
    // removal failed, or is still to come): no later start takes it up as a dictation of its own.
    std::optional<QString> recognizedAudio;
    // Where the recording `pendingAudio` names was when last looked for: in its folder as far as
    // is known, in a folder that cannot be reached, or not in its folder (removed, or on a disk
    // not mounted yet). Only in memory, never stored: it is looked for anew at each start.
    enum class RecordingState { kept, folderAway, notFound };
    RecordingState recordingState = RecordingState::kept;

    // A kept recording that waits for a model: not failed, with its file named.
    bool waitsForModel() const { return pendingAudio && !recognitionFailure; }

    static QString rawValue(Source s);
    static std::optional<Source> sourceFromRaw(QStringView raw);

    void write(JsonWriter& out) const;
    static std::optional<Transcript> fromJson(const QJsonValue& value);
    // Lone surrogates in its texts replaced by U+FFFD, so that it is stored as it reads back.
    void makeTextValid();
    bool operator==(const Transcript&) const = default;
};

// One per-application rule (app-rules.json).
struct AppRule {
    QUuid id = QUuid::createUuid();
    QString bundleID;
    QString name;
    std::optional<QString> path;
    bool lowercaseStart = false;
    bool noTrailingPeriod = false;
    std::optional<QString> language;
    std::optional<QString> mode;

    void write(JsonWriter& out) const;
    static std::optional<AppRule> fromJson(const QJsonValue& value);
    // Lone surrogates in its texts replaced by U+FFFD, so that it is stored as it reads back.
    void makeTextValid();
    bool operator==(const AppRule&) const = default;
};

// A spoken trigger and the text it inserts (snippets.json).
struct Snippet {
    QUuid id = QUuid::createUuid();
    QString trigger;
    QString text;

    void write(JsonWriter& out) const;
    static std::optional<Snippet> fromJson(const QJsonValue& value);
    // Lone surrogates in its texts replaced by U+FFFD, so that it is stored as it reads back.
    void makeTextValid();
    bool operator==(const Snippet&) const = default;
};

// One pair of the user dictionary (dictionary.json); `to` is taken literally.
struct Replacement {
    QUuid id = QUuid::createUuid();
    QString from;
    QString to;

    void write(JsonWriter& out) const;
    static std::optional<Replacement> fromJson(const QJsonValue& value);
    // Lone surrogates in its texts replaced by U+FFFD, so that it is stored as it reads back.
    void makeTextValid();
    bool operator==(const Replacement&) const = default;
};

// A whole store file: an array of records, newest-first or in creation order as the store
// keeps it. Decoding keeps the records that decode, in order, and counts the others.
template <typename Record>
QByteArray encodeList(const QList<Record>& list) {
    JsonWriter out;
    out.beginArray();
    for (const Record& r : list) r.write(out);
    out.endArray();
    return out.take();
}

template <typename Record>
struct DecodedList {
    QList<Record> records;
    qsizetype dropped = 0;  // elements that did not decode
};

template <typename Record>
DecodedList<Record> decodeList(const QJsonArray& array) {
    DecodedList<Record> out;
    out.records.reserve(array.size());
    for (const QJsonValue& v : array) {
        if (auto r = Record::fromJson(v))
            out.records.append(std::move(*r));
        else
            ++out.dropped;
    }
    return out;
}

// A store file's bytes decoded as they come, one element at a time, so that a large file is
// never held whole beside its records. What it keeps is what `decodeList` keeps of the array Qt's
// reader makes of the whole file; none when that reader would not take the file as an array.
template <typename Record>
class StoreDecoder {
public:
    // False once the bytes can no longer be a store; the rest need not be read.
    bool feed(QByteArrayView bytes) {
        return stream_.feed(bytes, [this](QByteArrayView element) {
            const std::optional<QJsonValue> value = parseElement(element);
            if (!value) return false;
            if (auto r = Record::fromJson(*value))
                out_.records.append(std::move(*r));
            else
                ++out_.dropped;
            return true;
        });
    }
    std::optional<DecodedList<Record>> finish() {
        if (!stream_.finish()) return std::nullopt;
        return std::move(out_);
    }

private:
    JsonArrayStream stream_;
    DecodedList<Record> out_;
};

// A store file's bytes decoded; none when they are not a JSON array at all.
template <typename Record>
std::optional<DecodedList<Record>> decodeStore(QByteArrayView bytes) {
    StoreDecoder<Record> decoder;
    decoder.feed(bytes);
    return decoder.finish();
}

// One record as the JSON object the stores write.
template <typename Record>
QJsonObject toJsonObject(const Record& record) {
    JsonWriter out;
    record.write(out);
    return QJsonDocument::fromJson(out.take()).object();
}

namespace Storage {
// Encodes a store list and writes it atomically. A failure leaves the old file and returns
// false (the reason in `error` when given); the stores carry on with the list in memory.
template <typename Record>
bool save(const QList<Record>& list, const QString& path, QString* error = nullptr) {
    return writeAtomically(path, encodeList(list), std::nullopt, error);
}
}  // namespace Storage

}  // namespace voxtell
