// A request an agent's server leaves in the inbox: any bytes give either a reason to drop them
// or absolute paths and, when there is one, a speech-language code.
#include "fuzz/FuzzSupport.h"

#include "core/Pref.h"
#include "transcription/FileInbox.h"

using voxtell::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray body = voxtell::fuzz::bytes(data, size);
    const auto request = voxtell::FileInbox::parse(body);
    if (!request) {
        check(!request.error().isEmpty(), "a dropped request without a reason", body);
        return 0;
    }
    for (const QString& path : request->paths)
        check(path.startsWith(u'/') && !path.contains(QChar(0)), "a path that is not absolute", body);
    if (request->language)
        check(voxtell::Enum<voxtell::RecognitionLanguage>::fromRaw(*request->language).has_value(),
              "a language that is no speech-language code", body);
    const auto language = voxtell::FileInbox::languageFor(*request, QStringLiteral("ru"));
    check(!language || language != QStringLiteral("auto"), "automatic detection handed on as a code", body);
    return 0;
}
