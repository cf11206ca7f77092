// Record identifiers, both ways: a text that parses is the canonical (upper case) form of the
// identifier it gives, and any identifier (the input's first 16 bytes) is written in a form
// that reads back to itself.
#include "fuzz/FuzzSupport.h"

#include "core/Storage.h"

#include <QUuid>

using voxtell::fuzz::check;
namespace Storage = voxtell::Storage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = voxtell::fuzz::bytes(data, size);
    const QString text = QString::fromUtf8(input);
    if (const auto id = Storage::parseUuid(text))
        check(Storage::formatUuid(*id) == text.toUpper(), "a parsed identifier formats to another text", input);

    if (size >= 16) {
        const QUuid id = QUuid::fromRfc4122(input.first(16));
        const auto back = Storage::parseUuid(Storage::formatUuid(id));
        check(back && *back == id, "an identifier does not read back", Storage::formatUuid(id).toUtf8());
    }
    return 0;
}
