// The strict date form of the stores, both ways. Read: a text that parses is the canonical
// form of the date it gives. Write: a history entry with any date at all (from the input's
// first eight bytes as milliseconds, or an invalid date) is written in a form the store
// reads back, since one unreadable date would set the whole history aside.
#include "fuzz/FuzzSupport.h"

#include "core/Records.h"
#include "core/Storage.h"

#include <QTimeZone>

#include <cstring>

using voxtell::fuzz::check;
namespace Storage = voxtell::Storage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = voxtell::fuzz::bytes(data, size);
    const QString text = QString::fromUtf8(input);
    if (const auto date = Storage::parseDate(text)) {
        check(date->isValid() && date->timeSpec() == Qt::UTC, "a parsed date is not a valid UTC date", input);
        check(Storage::formatDate(*date) == text, "a parsed date formats to another text", input);
    }

    voxtell::Transcript entry;
    qint64 msecs = 0;
    if (size >= 8) std::memcpy(&msecs, data, 8);
    entry.date = size >= 8 ? QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::UTC) : QDateTime();
    const QByteArray written = voxtell::encodeList(QList<voxtell::Transcript>{entry});
    const auto reread = voxtell::decodeStore<voxtell::Transcript>(written);
    check(reread && reread->records.size() == 1, "an entry's date is written in a form the store refuses", written);
    // A date the form can hold comes back to the second.
    const int year = entry.date.date().year();
    if (entry.date.isValid() && year >= 1 && year <= 9999) {
        const qint64 seconds = msecs / 1000 - (msecs % 1000 < 0 ? 1 : 0);
        check(reread->records[0].date == QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::UTC),
              "a date in range reads back as another second", written);
    }
    return 0;
}
