// A store file as the library reads it at start: JSON, an array, the records that decode
// kept. It is read element by element as its pieces come, and must keep exactly what Qt's reader
// makes of the whole file, wherever the pieces break. What is kept must survive a write and a
// read unchanged, none of it dropped, and a second write must give the same bytes, or records
// change each time the program saves.
#include "fuzz/FuzzSupport.h"

#include "core/Records.h"

using voxtell::fuzz::check;
using Record = voxtell::VOXTELL_FUZZ_RECORD;

namespace {

// What the whole file gives when Qt's reader takes it in one piece.
std::optional<voxtell::DecodedList<Record>> decodeWhole(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
    return voxtell::decodeList<Record>(doc.array());
}

bool sameList(const std::optional<voxtell::DecodedList<Record>>& a,
              const std::optional<voxtell::DecodedList<Record>>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->records == b->records && a->dropped == b->dropped);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = voxtell::fuzz::bytes(data, size);
    const auto decoded = voxtell::decodeStore<Record>(bytes);
    check(sameList(decoded, decodeWhole(bytes)), "the element-wise reading differs from the whole file's", bytes);
    // The same bytes in pieces of a length the input picks, as a file is read.
    const qsizetype piece = size > 0 ? 1 + data[0] % 17 : 1;
    voxtell::StoreDecoder<Record> pieces;
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        if (!pieces.feed(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)))) break;
    check(sameList(pieces.finish(), decoded), "the reading in pieces differs from the reading in one", bytes);

    if (!decoded) return 0;
    const QByteArray written = voxtell::encodeList(decoded->records);
    const auto reread = voxtell::decodeStore<Record>(written);
    check(reread && reread->dropped == 0, "the written list does not decode in full", written);
    check(reread->records == decoded->records, "the list read back differs from the one written", written);
    check(voxtell::encodeList(reread->records) == written, "a second write gives other bytes", written);
    return 0;
}
