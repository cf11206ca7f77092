// Figures for the dictation text pipeline on a 1,000-character dictation: clean-up with the
// user dictionary (200 pairs) and the smart dictionary with the glossary, snippet matching,
// spoken prefixes and lists, and code mode with on-screen identifiers; each step alone too.
#include "core/Library.h"
#include "core/Localizer.h"
#include "core/Pref.h"
#include "core/Preferences.h"
#include "dictation/CodeMode.h"
#include "dictation/SmartDictionary.h"
#include "dictation/SnippetMatcher.h"
#include "dictation/TextProcessor.h"
#include "dictation/VoiceFormat.h"
#include "dictation/VoicePrefix.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace voxtell;

namespace {

// The fixture that the benchmarks here read. Members are destroyed in reverse order, so the
// library and the localizer go before the preferences they were constructed with; keep `prefs`
// declared ahead of both.
struct World {
    QString dir = test::freshFolder("dictation");
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<Localizer> localizer;
    std::unique_ptr<Library> library;
    QList<Snippet> snippets;
    QStringList identifiers;
    QString dictation;

    World() {
        prefs = std::make_unique<Preferences>(dir + "/prefs.json");
        localizer = std::make_unique<Localizer>(*prefs, Localizer::Options{{"ru"}, AppLanguage::ru, {}, {}});
        // The defaults need the localizer as well as the preferences, so both must exist by now.
        Pref::registerDefaults(*prefs, *localizer);
        prefs->set("removeParasites", true);
        library = std::make_unique<Library>(dir, *prefs);
        library->setPhoneticPass(SmartDictionary::phoneticPass(*prefs));
        QList<Replacement> pairs;
        // Only "термин7 проекта" occurs in the dictation, so one pair has something to replace and
        // the other 199 measure the cost of a miss.
        for (int i = 0; i < 200; ++i) {
            Replacement r;
            r.from = QStringLiteral("термин%1 проекта").arg(i);
            r.to = QStringLiteral("Term%1").arg(i);
            pairs << r;
        }
        library->setReplacements(pairs);
        // None of these triggers is spoken in the dictation, so the matcher has all 20 to rule
        // out.
        for (int i = 0; i < 20; ++i) {
            Snippet s;
            s.trigger = QStringLiteral("шаблон номер %1").arg(i);
            s.text = QStringLiteral("Текст шаблона %1").arg(i);
            snippets << s;
        }
        for (int i = 0; i < 300; ++i) identifiers << QStringLiteral("userAccount%1Name").arg(i);
        const QString sentence = QStringLiteral(
            "ээ, ну в общем сегодня обсуждаем релиз, как бы дипсик и гитхаб уже подключены, термин7 проекта "
            "готов, user name проверяем новая строка ");
        while (dictation.size() < 1000) dictation += sentence;
        // The loop above adds whole sentences and can overshoot, so the cut fixes the length at
        // 1,000 and may end in the middle of a word.
        dictation.truncate(1000);
    }
};

// Built on the first call and kept for the whole process, so the benchmarks share one setup. Each
// of them calls this before its loop, which keeps the construction out of the timing; a benchmark
// that changed the world would alter the figures of those after it.
World& world() {
    static World w;
    return w;
}

// The cleaned text from the first step feeds the other four; none of these takes another's result,
// so their order does not affect the output.
void BM_Pipeline(benchmark::State& state) {
    World& w = world();
    const auto& skills = PromptSkill::builtIn();
    for (auto _ : state) {
        const auto outcome = TextProcessor::process(w.dictation, QStringLiteral("code"), *w.library, *w.prefs);
        auto snippet = SnippetMatcher::match(outcome.text, w.snippets);
        auto list = VoiceFormat::parse(outcome.text);
        auto prefix = VoicePrefix::parse(outcome.text, skills);
        QString text = CodeMode::apply(outcome.text, w.identifiers);
        benchmark::DoNotOptimize(snippet);
        benchmark::DoNotOptimize(list);
        benchmark::DoNotOptimize(prefix);
        benchmark::DoNotOptimize(text);
    }
    // The label is written by hand: change it together with the sizes in the World constructor.
    state.SetLabel("1,000 characters, 200 pairs + glossary, 20 snippets, 300 identifiers");
}
BENCHMARK(BM_Pipeline)->Unit(benchmark::kMillisecond);

// The same call as the pipeline's first step, but with no mode where that one passes "code".
void BM_CleanUp(benchmark::State& state) {
    World& w = world();
    for (auto _ : state)
        benchmark::DoNotOptimize(TextProcessor::process(w.dictation, std::nullopt, *w.library, *w.prefs));
}
BENCHMARK(BM_CleanUp)->Unit(benchmark::kMillisecond);

void BM_SmartDictionary(benchmark::State& state) {
    World& w = world();
    // The terms are gathered once here, so the loop times only their application.
    const auto terms = SmartDictionary::allTerms(w.library->replacements(), *w.prefs);
    for (auto _ : state) benchmark::DoNotOptimize(SmartDictionary::apply(w.dictation, terms, 1));
}
BENCHMARK(BM_SmartDictionary)->Unit(benchmark::kMillisecond);

// This runs on the raw dictation, while the pipeline gives code mode the cleaned text, so the
// figure is not an exact share of the pipeline's.
void BM_CodeMode(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) benchmark::DoNotOptimize(CodeMode::apply(w.dictation, w.identifiers));
}
BENCHMARK(BM_CodeMode)->Unit(benchmark::kMillisecond);

}  // namespace
