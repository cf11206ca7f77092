// The name of a clip voxtell-mcp writes, from whatever an agent gives: the cleaned name holds no
// control character, no "/" and no lone surrogate, keeps to 60 characters, and the stem made of
// it names one file in the folder, the same one the system is asked for.
#include "fuzz/FuzzSupport.h"

#include "VideoText.h"

#include <QFile>

#include <cstring>

using voxtell::fuzz::check;
using namespace voxtell::mcp;

namespace {

bool clipNameIsClean(const QString& name) {
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == u'/') return false;
        if (name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (name[i].isSurrogate()) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = voxtell::fuzz::bytes(data, size);
    // The times of the clip from the first 16 bytes, as the tool clamps them.
    double times[2] = {0, 0};
    if (size >= sizeof times) std::memcpy(times, data, sizeof times);
    // The name as JSON text gives it (UTF-8), and as raw UTF-16, lone surrogates and all.
    const QString names[] = {QString::fromUtf8(bytes),
                             QString(reinterpret_cast<const QChar*>(data), qsizetype(size / sizeof(QChar)))};
    for (const QString& given : names) {
        const QString name = safeName(given);
        check(clipNameIsClean(name), "a control character, a slash or a lone surrogate is left in a name", bytes);
        check(characterCount(name) <= 60, "a name is longer than 60 characters", bytes);
        const QString stem = clipStem(name, clampTime(times[0]), clampTime(times[1]));
        check(clipNameIsClean(stem), "a clip's stem is not a clean name", bytes);
        check(QFile::decodeName(QFile::encodeName(stem)) == stem, "a stem is not the name the system is given",
              bytes);
    }
    return 0;
}
