#include "selftest/InlineModes.h"

#include "recognition/HallucinationFilter.h"
#include "selftest/ValueText.h"

namespace voxtell::selftest {

namespace {

// «text» → «result»
QString mapping(const QString& from, const QString& to) { return QStringLiteral("«%1» → «%2»").arg(from, to); }

}  // namespace

void runFilter(SelfTestOutput& out) {
    static const QStringList phrases{
        QStringLiteral("Продолжение следует..."),
        QStringLiteral("Привет, это тест диктовки. Продолжение следует..."),
        QStringLiteral("Субтитры сделал DimaTorzok"),
        QStringLiteral("Спасибо за просмотр!"),
        QStringLiteral("[Музыка] Давай встретимся завтра."),
        QStringLiteral("Продолжение следует обсуждать на встрече, это важно."),
        QStringLiteral("Я сказал спасибо за внимание коллегам."),
        QStringLiteral("Сегодня записываю ролик. Спасибо за внимание. Подписывайтесь на канал!"),
    };
    for (const QString& phrase : phrases) out.print(mapping(phrase, HallucinationFilter::clean(phrase)));
}

void addInlineModes(SelfTestStarters& starters) {
    const auto inlineMode = [](std::function<void(const SelfTestRequest&, SelfTestServices&, SelfTestOutput&)> run) {
        return [run = std::move(run)](const SelfTestRequest& request, SelfTestServices& services, SelfTestOutput& out) {
            run(request, services, out);
            out.finish(0);
            return true;
        };
    };
    starters.add(SelfTestMode::filter,
                 inlineMode([](const SelfTestRequest&, SelfTestServices&, SelfTestOutput& out) { runFilter(out); }));
}

}  // namespace voxtell::selftest
