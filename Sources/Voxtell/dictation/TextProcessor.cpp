/*
 * Runs an utterance through a chain of replacements, each working on the text the step before
 * left. An undo command ends the chain at once, while a send command is cut off the end and only
 * raises a flag. The removals can leave double blanks, orphaned commas and lower-case starts
 * behind, which `tidy` mends before the application's rule has the last word. Preferences switch
 * each step except the dictionary and `tidy`. Compiled patterns are kept per thread.
 */
#include "TextProcessor.h"

#include "TextRules.h"
#include "core/Library.h"
#include "core/Preferences.h"
#include "core/Text.h"

#include <QStringList>

namespace voxtell::TextProcessor {

namespace {

using TextRules::pattern;

// Anchored at both ends, so only an utterance that is nothing but the command counts: "undo that."
// matches, "undo that change" does not.
const QRegularExpression& undoPattern() {
    thread_local const QRegularExpression re = pattern(
        QStringLiteral("^\\s*(отмени(ть)?|отмена|undo( that)?|deshacer|deshaz( eso)?|rückgängig( machen)?|annuler|"
                       "annule( ça)?|desfazer|desfaz|元に戻す|取り消し|撤销|撤回)[.!。！]*\\s*$"),
        true);
    return re;
}

// Anchored at the end only. The separators before the command belong to the match and go with it,
// so "Буду в пять, отправь." leaves "Буду в пять"; the lookbehind keeps "send" from matching
// inside "resend".
const QRegularExpression& sendPattern() {
    thread_local const QRegularExpression re = pattern(
        QStringLiteral("[\\s,;:—–、-]*(?<![\\p{L}])(отправь|отправить|отправляй|отсылай|send it|send|envíalo|enviar|"
                       "envía|schick es ab|abschicken|absenden|senden|envoie(-le)?|envoyer|envia|manda|送信|送って|"
                       "发送|发出去)[.!。！]*\\s*$"),
        true);
    return re;
}

// Spoken new-line phrases. Words of alphabetic scripts count only as whole words ("new
// linen" is not a command); the Japanese and Chinese phrases stand without spaces.
const QRegularExpression& paragraphPattern() {
    thread_local const QRegularExpression re = pattern(
        QStringLiteral("[\\s,.;:、。]*(?:(?<![\\p{L}\\p{N}])(?:новый абзац|new paragraph|nuevo párrafo|neuer absatz|"
                       "nouveau paragraphe|novo parágrafo)(?![\\p{L}\\p{N}])|新しい段落|新段落)[\\s,.;:、。]*"),
        true);
    return re;
}

const QRegularExpression& linePattern() {
    thread_local const QRegularExpression re = pattern(
        QStringLiteral("[\\s,.;:、。]*(?:(?<![\\p{L}\\p{N}])(?:новая строка|новую строку|с новой строки|new line|"
                       "nueva línea|neue zeile|nouvelle ligne|nova linha)(?![\\p{L}\\p{N}])|改行|换行|新しい行)"
                       "[\\s,.;:、。]*"),
        true);
    return re;
}

// The group puts both lookarounds around each alternative, so "э" is not found in "это"; a comma
// right after the word is removed with it.
QString wholeWords(const QString& alternation) {
    return QStringLiteral("(?<![\\p{L}\\p{N}])(?:") + alternation + QStringLiteral(")(?![\\p{L}\\p{N}])[,]?");
}

const QRegularExpression& soundsPattern() {
    static const QStringList fragments = {
        "э+-э+", "э+м+",  "э{2,}", "э",     "м{2,}", "а-а+",     "uh+m*",   "u+m+", "hmm+", "erm",
        "äh+m*", "öh+m*", "euh+",  "eh+m*", "ehm+",  "えー+と?", "あのー+", "嗯+",  "呃+",
    };
    thread_local const QRegularExpression re = pattern(wholeWords(fragments.join(QLatin1Char('|'))), true);
    return re;
}

// A lower-case letter without a one-character upper form, such as "ß", counts as upper case, so it
// does not break an all-capitals run.
bool isUpperCase(char32_t cp) {
    if (QChar::isUpper(cp)) return true;
    const bool cased = QChar::isLower(cp) || QChar::isUpper(cp) || QChar::isTitleCase(cp);
    return cased && QChar::toUpper(cp) == cp;
}

QString applyRule(QString text, const AppRule& rule) {
    if (rule.noTrailingPeriod && text.endsWith(QLatin1Char('.')) && !text.endsWith(QLatin1String(".."))) text.chop(1);
    if (rule.lowercaseStart && !text.isEmpty()) {
        const QList<uint> cps = text.toUcs4();
        if (!cps.isEmpty() && QChar::isLetter(cps.first()) && isUpperCase(cps.first())) {
            qsizetype wordLength = 0;
            while (wordLength < cps.size() && QChar::isLetter(cps[wordLength])) ++wordLength;
            // Lowering spares the pronoun "Я" and a first word of two or more capitals: "Привет"
            // becomes "привет" and "В доме" becomes "в доме", while "США" stays.
            const bool isYa = wordLength == 1 && cps.first() == U'Я';
            bool abbreviation = wordLength >= 2;
            for (qsizetype i = 1; i < wordLength && abbreviation; ++i)
                if (!isUpperCase(cps[i])) abbreviation = false;
            if (!isYa && !abbreviation) {
                const qsizetype width = QChar::requiresSurrogates(cps.first()) ? 2 : 1;
                const char32_t lower = QChar::toLower(cps.first());
                text = QString::fromUcs4(&lower, 1) + text.mid(width);
            }
        }
    }
    return text;
}

}  // namespace

Outcome process(const QString& raw, const std::optional<QString>& appBundleID, const Library& library,
                const Preferences& prefs) {
    auto on = [&prefs](const char* key) { return prefs.boolValue(QLatin1String(key), false); };
    // Comes first, so the command patterns below see the corrected wording.
    QString text = library.applyDictionary(raw);

    if (on("cmdUndo") && undoPattern().match(text).hasMatch()) return Outcome{QString(), false, true};

    bool send = false;
    if (on("cmdSend")) {
        const QRegularExpressionMatch m = sendPattern().match(text);
        if (m.hasMatch()) {
            text.remove(m.capturedStart(), m.capturedLength());
            send = true;
        }
    }
    if (on("cmdNewLine")) {
        // The match includes the blanks and marks on both sides, so "first, new line, second"
        // gives "first", a break and "second" without stray commas.
        text = Text::replaceLiterally(text, paragraphPattern(), u"\n\n");
        text = Text::replaceLiterally(text, linePattern(), u"\n");
    }
    if (on("removeSounds")) text = Text::replaceLiterally(text, soundsPattern(), u"");
    if (on("removeParasites")) {
        QStringList pieces;
        const QStringList parts = prefs.stringValue(QStringLiteral("parasiteWords")).split(QLatin1Char(','));
        for (const QString& part : parts) {
            const QString word = part.trimmed();
            // Escaped, so that "." or "(" in an entry stands for itself. Blank entries are skipped
            // because an empty alternative would match without any word.
            if (!word.isEmpty()) pieces << QRegularExpression::escape(word);
        }
        if (!pieces.isEmpty()) {
            // The list changes rarely: its expression is kept until it does.
            thread_local QString cachedSource;
            thread_local QRegularExpression cached;
            const QString source = wholeWords(pieces.join(QLatin1Char('|')));
            // `wholeWords` never returns an empty string, so the first use on a thread finds a
            // difference and compiles.
            if (source != cachedSource) {
                cached = pattern(source, true);
                cachedSource = source;
            }
            text = Text::replaceLiterally(text, cached, u"");
        }
    }
    text = tidy(text);

    // Must follow `tidy`, which capitalises the first letter and would undo `lowercaseStart`.
    if (on("appRulesOn"))
        if (const std::optional<AppRule> rule = library.ruleFor(appBundleID)) text = applyRule(text, *rule);
    return Outcome{text, send, false};
}

QString tidy(const QString& input) {
    thread_local const QRegularExpression blanks = pattern(QStringLiteral("[ \\t]{2,}"), false);
    thread_local const QRegularExpression beforeMark = pattern(QStringLiteral("[ \\t]+([,.!?;:…])"), false);
    thread_local const QRegularExpression commaMark = pattern(QStringLiteral(",\\s*([,.!?])"), false);
    // A hyphen or dash right before a digit is a minus sign and stays ("-5 градусов").
    thread_local const QRegularExpression lineLead =
        pattern(QStringLiteral("(?m)^[ \\t]*[,;:\\-–—]+(?![0-9])\\s*"), false);
    thread_local const QRegularExpression lineEdges = pattern(QStringLiteral("(?m)^[ \\t]+|[ \\t]+$"), false);

    QString text = Text::replaceLiterally(input, blanks, u" ");
    text = TextRules::replaceByGroup(text, beforeMark, 1);
    // Clears commas orphaned by a removal: "да, ну." without "ну" is "да, .", the step above makes
    // it "да,.", and this one "да.".
    text = TextRules::replaceByGroup(text, commaMark, 1);
    text = Text::replaceLiterally(text, lineLead, u"");
    text = Text::replaceLiterally(text, lineEdges, u"");
    text = TextRules::trimmed(text, u" ,;:");

    QString out;
    out.reserve(text.size());
    // Set at the start and after a line break, not after a full stop. Blanks and opening marks
    // keep it, while a digit clears it, so "5 яблок" stays as it is.
    bool capitalizeNext = true;
    for (char32_t cp : text.toUcs4()) {
        if (cp == U'\n') {
            capitalizeNext = true;
        } else if (QChar::isSpace(cp) || cp == U'«' || cp == U'"' || cp == U'(' || cp == U'-' || cp == U'—') {
            // leaves the flag as it is
        } else {
            if (capitalizeNext && QChar::isLetter(cp)) {
                out += QString::fromUcs4(&cp, 1).toUpper();
                capitalizeNext = false;
                continue;
            }
            capitalizeNext = false;
        }
        out += QString::fromUcs4(&cp, 1);
    }
    return out;
}

}  // namespace voxtell::TextProcessor
