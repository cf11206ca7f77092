// Every interface language's name and texts, and a line of every script a transcript may hold,
// in real glyphs: laid out offscreen in the program's own faces, with the fonts the program's
// packages bring (scripts/packages.txt), no character comes out as a box.
#include "core/AppLanguage.h"
#include "core/Localizer.h"
#include "support/InterfaceLanguage.h"
#include "ui/Paint.h"

#include <QGlyphRun>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <gtest/gtest.h>

#include <algorithm>

using namespace voxtell;
using namespace Qt::StringLiterals;

namespace {

// Whether a run's glyphs come from a face: where no face shapes a script, Qt draws its
// characters with a stand-in that has no font tables, as boxes.
bool fromAFace(const QGlyphRun& run) { return run.rawFont().isValid() && !run.rawFont().fontTable("head").isEmpty(); }

// The characters of `text` that no face draws, as the program lays out its texts: the font and,
// for what it lacks, the fallbacks Qt finds. Each character (a grapheme: a letter with its marks)
// is laid out alone, and is missing when it comes out as glyph 0 (a box), in a stand-in for a
// face, or in a face that lacks one of its characters.
QString missingGlyphs(const QString& text, const QFont& font) {
    QString missing;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype from = 0, to = graphemes.toNextBoundary(); to > from; from = to, to = graphemes.toNextBoundary()) {
        const QString grapheme = text.mid(from, to - from);
        if (grapheme.trimmed().isEmpty()) continue;
        QTextLayout layout(grapheme, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        bool drawn = !runs.isEmpty() && std::ranges::all_of(runs, [](const QGlyphRun& run) {
            return fromAFace(run) && !run.glyphIndexes().contains(0u);
        });
        for (const char32_t c : grapheme.toUcs4())
            drawn = drawn &&
                    std::ranges::any_of(runs, [c](const QGlyphRun& run) { return run.rawFont().supportsCharacter(c); });
        if (!drawn) missing += grapheme + u"(U+"_s + QString::number(grapheme.toUcs4().front(), 16).toUpper() + u") "_s;
    }
    return missing;
}

// The program's text faces: its regular and semibold sans and its monospaced face.
struct Face {
    const char* name;
    QFont font;
};
std::vector<Face> programFaces() {
    return {{"regular", ui::systemFont(13)},
            {"semibold", ui::systemFont(13, QFont::DemiBold)},
            {"monospaced", ui::systemFont(13, QFont::Normal, true)}};
}

// Every character of the texts, once.
QString charactersOf(const QStringList& texts) {
    QSet<char32_t> seen;
    for (const QString& text : texts)
        for (char32_t c : text.toUcs4())
            if (QChar::isPrint(c)) seen.insert(c);
    QList<char32_t> sorted(seen.begin(), seen.end());
    std::sort(sorted.begin(), sorted.end());
    return QString::fromUcs4(sorted.constData(), sorted.size());
}

TEST(InterfaceFonts, EveryInterfaceLanguageShowsInRealGlyphs) {
    for (const AppLanguage language : AppLanguages::allCases()) {
        if (language == AppLanguage::system) continue;
        const QString code = AppLanguages::rawValue(language);
        test::InterfaceLanguage interface(code);
        ui::useHanFormsOf(language);
        // Its name in the language picker, and every text of its table (Russian: the keys).
        const QHash<QString, QString> table = interface.localizer.table(language == AppLanguage::ru ? u"en"_s : code);
        const QString texts = charactersOf(language == AppLanguage::ru ? table.keys() : table.values());
        EXPECT_GT(texts.size(), 40) << qPrintable(code) << ": its texts were found";
        for (const Face& face : programFaces()) {
            EXPECT_EQ(missingGlyphs(AppLanguages::nativeName(language), face.font).toStdString(), "")
                << qPrintable(code) << "'s name, " << face.name;
            EXPECT_EQ(missingGlyphs(texts, face.font).toStdString(), "")
                << qPrintable(code) << "'s texts, " << face.name;
        }
    }
}

// The face that draws the first character of `text` in `font`.
QString faceOf(const QString& text, const QFont& font) {
    QTextLayout layout(text.left(1), font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    return runs.isEmpty() ? QString() : runs.front().rawFont().familyName();
}

TEST(InterfaceFonts, ChineseCharactersTakeTheFormsOfTheInterfaceLanguage) {
    // "直" and "骨" differ between the Japanese and the Chinese forms.
    for (const auto& [language, face] : {std::pair{AppLanguage::ja, u"Noto Sans CJK JP"_s},
                                         std::pair{AppLanguage::zhHans, u"Noto Sans CJK SC"_s},
                                         std::pair{AppLanguage::ja, u"Noto Sans CJK JP"_s}}) {
        ui::useHanFormsOf(language);
        for (const Face& f : programFaces()) {
            EXPECT_EQ(faceOf(u"直"_s, f.font).toStdString(), face.toStdString()) << f.name;
            EXPECT_EQ(faceOf(u"骨"_s, f.font).toStdString(), face.toStdString()) << f.name;
        }
    }
    ui::useHanFormsOf(AppLanguage::ru);
}

TEST(InterfaceFonts, EveryScriptOfATranscriptShowsInRealGlyphs) {
    // A line in each script the speech models write.
    const struct {
        const char* script;
        const char* line;
    } lines[] = {
        {"Latin", "Ça a été très drôle: Ärger, Łódź, Ñandú, İstanbul, Nguyễn, Þórður, ß, Œuvre"},
        {"Cyrillic", "Съешь же ещё этих мягких французьких булок; їжак ґанок; қазақ ұлттық өнер; Ђорђе"},
        {"Greek", "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία"},
        {"Chinese, simplified", "我能吞下玻璃而不伤身体。这是一个测试"},
        {"Chinese, traditional", "我能吞下玻璃而不傷身體。這是一個測試"},
        {"Japanese", "私はガラスを食べられます。それは私を傷つけません。ひらがな、カタカナ"},
        {"Korean", "나는 유리를 먹을 수 있어요. 그래도 아프지 않아요"},
        {"Arabic", "أنا قادر على أكل الزجاج و هذا لا يؤلمني"},
        {"Persian", "من می توانم بدونِ احساس درد شيشه بخورم"},
        {"Urdu", "میں کانچ کھا سکتا ہوں اور مجھے تکلیف نہیں ہوتی"},
        {"Hebrew", "אני יכול לאכול זכוכית וזה לא מזיק לי"},
        {"Devanagari", "मैं काँच खा सकता हूँ और मुझे उससे कोई चोट नहीं पहुंचती"},
        {"Bengali", "আমি কাঁচ খেতে পারি, তাতে আমার কোনো ক্ষতি হয় না"},
        {"Gurmukhi", "ਮੈਂ ਗਲਾਸ ਖਾ ਸਕਦਾ ਹਾਂ ਅਤੇ ਇਸ ਨਾਲ ਮੈਨੂੰ ਕੋਈ ਤਕਲੀਫ ਨਹੀਂ"},
        {"Gujarati", "હું કાચ ખાઇ શકુ છુ અને તેનાથી મને દર્દ નથી થતુ"},
        {"Tamil", "நான் கண்ணாடி சாப்பிடுவேன், அதனால் எனக்கு ஒரு கேடும் வராது"},
        {"Telugu", "నేను గాజు తినగలను మరియు అలా చేసినా నాకు ఏమి ఇబ్బంది లేదు"},
        {"Kannada", "ನನಗೆ ಹಾನಿ ಆಗದೆ, ನಾನು ಗಜನ್ನು ತಿನಬಹುದು"},
        {"Malayalam", "എനിക്ക് ഗ്ലാസ് തിന്നാം. അതെന്നെ വേദനിപ്പിക്കില്ല"},
        {"Sinhala", "මට වීදුරු කෑමට හැකියි. එයින් මට කිසි හානියක් සිදු නොවේ"},
        {"Thai", "ฉันกินกระจกได้ แต่มันไม่ทำให้ฉันเจ็บ"},
        {"Lao", "ຂອ້ຍກິນແກ້ວໄດ້ໂດຍທີ່ມັນບໍ່ໄດ້ເຮັດໃຫ້ຂອ້ຍເຈັບ"},
        {"Khmer", "ខ្ញុំអាចញុំកញ្ចក់បាន ដោយគ្មានបញ្ហារ"},
        {"Myanmar", "ကျွန်တော် ကျွန်မ မှန်စားနိုင်တယ်။"},
        {"Tibetan", "ཤེལ་སྒོ་ཟ་ནས་ང་ན་གི་མ་རེད།"},
        {"Georgian", "მინას ვჭამ და არა მტკივა"},
        {"Armenian", "Կրնամ ապակի ուտել և ինծի անհանգիստ չըներ"},
        {"Ethiopic", "ብርጭቆ መብላት እችላለሁ፣ እኔን አይጎዳኝም"},
    };
    for (const auto& l : lines)
        for (const Face& face : programFaces())
            EXPECT_EQ(missingGlyphs(QString::fromUtf8(l.line), face.font).toStdString(), "")
                << l.script << ", " << face.name;
}

}  // namespace
