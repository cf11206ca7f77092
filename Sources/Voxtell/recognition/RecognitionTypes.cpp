/*
 * Implements the value types that recognition code exchanges: model status, timed words and
 * segments, errors, the model catalog and option presets. Payload readers fall back to neutral
 * values when the status holds another case. Errors have two texts, a translated one for the user
 * and an English fallback for the log. Each preset starts from the defaults in `WhisperOptions`
 * and changes only what its use needs.
 */
#include "recognition/RecognitionTypes.h"

#include "core/Localizer.h"

#include <QHash>

namespace voxtell {

double ModelStatus::fraction() const {
    if (const auto* d = std::get_if<Downloading>(&value_)) return d->fraction;
    return 0;
}

QString ModelStatus::message() const {
    if (const auto* f = std::get_if<Failed>(&value_)) return f->message;
    return {};
}

// Covers the same three fields as `==`, so equal words hash alike; a field added to the struct is
// compared automatically but must be added here by hand.
size_t qHash(const TimedWord& word, size_t seed) { return qHashMulti(seed, word.text, word.start, word.end); }

size_t qHash(const TimedSegment& segment, size_t seed) {
    size_t h = qHashMulti(seed, segment.start, segment.end, segment.text);
    // Each word is hashed with the running value as its seed, so the order of the words counts as
    // well as their content.
    for (const TimedWord& w : segment.words) h = qHash(w, h);
    return h;
}

QString RecognitionError::localizedDescription() const {
    // A message stored in a `notReady` error is not shown here, though `logText` would still log
    // it.
    if (kind == Kind::notReady) return L(QStringLiteral("Модель ещё не загружена"));
    return message;
}

QString RecognitionError::logText() const {
    if (!message.isEmpty()) return message;
    switch (kind) {
    case Kind::notReady: return QStringLiteral("no speech model is loaded");
    case Kind::engine: return QStringLiteral("the recognition engine failed");
    case Kind::download: return QStringLiteral("the model download failed");
    case Kind::audio: return QStringLiteral("the audio could not be read");
    case Kind::russian: return QStringLiteral("the Russian model failed");
    case Kind::cancelled: return QStringLiteral("cancelled");
    }
    // Reached only if `kind` holds a value outside the enumerators; every named kind returns
    // above.
    return QStringLiteral("unknown");
}

std::span<const ModelOption> ModelOption::catalog() {
    // The returned span does not own its rows. They are static, so it stays valid after the call.
    static const ModelOption rows[] = {
        {QStringLiteral("openai_whisper-large-v3-v20240930_turbo"),
         QStringLiteral("Whisper Large v3 Turbo (рекомендуется)"), QStringLiteral("≈1,6 ГБ"),
         QStringLiteral("Лучшее качество: точная пунктуация, правильно пишет английские слова и названия. "
                        "Подходит любому современному компьютеру.")},
        {QStringLiteral("openai_whisper-large-v3-v20240930_turbo_632MB"),
         QStringLiteral("Whisper Large v3 Turbo (сжатая)"), QStringLiteral("≈630 МБ"),
         QStringLiteral("Почти то же качество, но весит в 2,5 раза меньше. Выбирайте, если на диске мало места.")},
        {QStringLiteral("openai_whisper-small"), QStringLiteral("Whisper Small"), QStringLiteral("≈480 МБ"),
         QStringLiteral("Легче и быстрее на старых компьютерах, но ошибается заметно чаще. "
                        "Для компьютеров с 8 ГБ памяти, если основная модель тормозит.")},
        {QStringLiteral("openai_whisper-base"), QStringLiteral("Whisper Base"), QStringLiteral("≈150 МБ"),
         QStringLiteral("Самая лёгкая. Подходит только для коротких простых фраз — много ошибок.")},
    };
    return rows;
}

WhisperOptions WhisperOptions::dictation(std::optional<QString> language, std::vector<int> promptTokens) {
    WhisperOptions o;
    // A given language such as "ru" turns detection off; `nullopt` turns it on. Timestamps stay
    // off, as in the defaults.
    o.detectLanguage = !language.has_value();
    o.language = std::move(language);
    o.promptTokens = std::move(promptTokens);
    return o;
}

WhisperOptions WhisperOptions::file(std::optional<QString> language) {
    WhisperOptions o;
    o.detectLanguage = !language.has_value();
    o.language = std::move(language);
    // Unlike dictation, files need timing, so both segment and word timestamps are switched on.
    o.withoutTimestamps = false;
    o.wordTimestamps = true;
    return o;
}

// Detection stays off here even when `language` is empty, unlike in the other two presets. `vad`
// false hands over the audio without chunking.
WhisperOptions WhisperOptions::selfTest(std::optional<QString> language, bool vad) {
    WhisperOptions o;
    o.language = std::move(language);
    o.detectLanguage = false;  // the engine's default while the prefill prompt is used
    o.chunking = vad ? Chunking::voiceActivity : Chunking::none;
    return o;
}

}  // namespace voxtell
