/*
 * Turns model states into the words, percentages and button states of the models page. The
 * functions keep no state: the caller passes in the status, the stored choice and what is on disk,
 * and gets back a finished card line or row. Where several conditions hold at once, the order of
 * the tests decides which one is shown, so reordering them changes the page. Progress texts share
 * one rounding rule, and the catalogue lookup serves both the model's short name and the speech
 * row.
 */
#include "ModelTexts.h"

#include "core/Localizer.h"

#include <QLocale>

#include <cmath>

namespace voxtell::settings {

// Cuts off instead of rounding, so 0.999 gives 99 and 100 appears only once the fraction reaches
// 1. NaN needs its own test: it fails both comparisons, and converting it to int is undefined.
int wholePercent(double fraction) {
    if (std::isnan(fraction) || fraction <= 0) return 0;
    if (fraction >= 1) return 100;
    return int(std::trunc(fraction * 100));
}

QString percentText(double fraction) { return QString::number(wholePercent(fraction)); }

namespace {

QString downloadingText(double fraction) { return L(QStringLiteral("Скачиваю… %@%%"), percentText(fraction)); }

// The card of the tab shown has the failure's message and its retry below it.
QString failedCardText(bool inFront) {
    return inFront ? L(QStringLiteral("Ошибка — подробности ниже"))
                   : L(QStringLiteral("Ошибка — откройте, чтобы повторить"));
}

}  // namespace

// ---- The page ----

QString rawValue(ModelsTab tab) { return tab == ModelsTab::ai ? QStringLiteral("ai") : QStringLiteral("speech"); }

// A stored value that names no tab still has to show something, so it falls back to speech;
// highlighted compares exactly and then marks neither tab.
ModelsTab tabInFront(const QString& stored) {
    return stored == QLatin1String("ai") ? ModelsTab::ai : ModelsTab::speech;
}

bool highlighted(ModelsTab tab, const QString& stored) { return stored == rawValue(tab); }

QString modelsSubtitle(bool cloudDictation) {
    if (cloudDictation)
        return L(
            QStringLiteral("Диктовка сейчас распознаётся в облаке OpenAI. Остальное работает на этом компьютере: "
                           "без интернета и подписок."));
    return L(QStringLiteral("Всё работает на этом компьютере: без интернета, ключей и подписок."));
}

// Edits the untranslated title, because the patterns are matched against the source text: "Whisper
// Large v3 X (рекомендуется)" becomes "Whisper X". An id outside the catalogue gets the bare
// family name.
QString speechModelName(const QString& modelID) {
    const std::optional<ModelOption> entry = catalogEntry(modelID);
    if (!entry) return QStringLiteral("Whisper");
    QString name = entry->titleKey;
    name.remove(QStringLiteral(" (рекомендуется)"));
    name.replace(QStringLiteral("Whisper Large v3 "), QStringLiteral("Whisper "));
    return name;
}

CardLine speechCard(const ModelStatus& status, bool modelOnDisk, const QString& name, bool inFront) {
    if (status.isDownloading()) return {downloadingText(status.fraction()), false};
    if (status.isFailed()) return {failedCardText(inFront), false};
    if (status.isLoading()) return {L(QStringLiteral("Подготовка…")), false};
    // Being on disk counts as ready only after the download, failure and loading tests, so a file
    // already there does not hide a failure.
    if (status.isReady() || modelOnDisk) return {L(QStringLiteral("Готово · %@"), name), true};
    return {L(QStringLiteral("Не скачана")), false};
}

CardLine aiCard(const AIAssistant::Status& status, const QString& title, bool inFront) {
    using Kind = AIAssistant::Status::Kind;
    switch (status.kind) {
    case Kind::downloading: return {downloadingText(status.fraction), false};
    case Kind::failed: return {failedCardText(inFront), false};
    case Kind::notDownloaded: return {L(QStringLiteral("Не скачан")), false};
    case Kind::ready: return {L(QStringLiteral("Готово · %@"), title), true};
    }
    // Reached only by a kind outside the cases above; the card then has default values.
    return {};
}

// ---- The speech model choice ----

std::optional<ModelOption> catalogEntry(const QString& id) {
    for (const ModelOption& option : ModelOption::catalog())
        if (option.id == id) return option;
    return std::nullopt;
}

QString pickerTitle(const ModelOption& option) {
    return L(option.titleKey) + QStringLiteral(" · ") + L(option.sizeKey);
}

// Picking a model that is not on disk leaves the current one in use; the row then offers the
// download, as the second branch of speechRow shows.
PickEffect pickEffect(const QString& id, const QString& model, bool idOnDisk) {
    if (id == model) return PickEffect::nothing;
    return idOnDisk ? PickEffect::switchModel : PickEffect::onlyPicked;
}

// Decides in three steps: a running fetch of the selected model, then a selection that differs
// from the model in use, then the status of the model in use. The first two return early and leave
// the right-hand button at its default.
SpeechRow speechRow(const SpeechChoice& choice) {
    SpeechRow row;
    const QString sel = choice.selection();
    if (choice.fetching && *choice.fetching == sel) {
        row.left = SpeechRow::Left::progress;
        row.progress = choice.fetchProgress;
        row.text = percentText(choice.fetchProgress) + QLatin1Char('%');
        return row;
    }
    if (sel != choice.model) {
        const std::optional<ModelOption> current = catalogEntry(choice.model);
        row.left = SpeechRow::Left::notFetched;
        // A model in use that the catalogue does not know is shown by its id.
        row.text = L(QStringLiteral("Не скачана · сейчас работает %@"), current ? L(current->titleKey) : choice.model);
        row.error = choice.pickedFetchError;
        // While another model is being fetched the button is disabled, so a second fetch cannot be
        // started from this row.
        row.fetchEnabled = !choice.fetching;
        return row;
    }
    const ModelStatus& s = choice.status;
    if (s.isDownloading()) {
        row.left = SpeechRow::Left::progress;
        row.progress = s.fraction();
        row.text = percentText(s.fraction()) + QLatin1Char('%');
    } else if (s.isFailed()) {
        row.left = SpeechRow::Left::failed;
        row.text = Lagain(s.message());
    } else if (s.isLoading()) {
        row.left = SpeechRow::Left::loading;
        row.text = L(QStringLiteral("Загружаю…"));
    } else if (s.isReady()) {
        row.left = SpeechRow::Left::ready;
        row.text = L(QStringLiteral("Готова · %@"),
                     QLocale().formattedDataSize(choice.modelSize, 1, QLocale::DataSizeSIFormat));
    } else {
        row.left = SpeechRow::Left::onDisk;
        row.text = choice.modelOnDisk ? L(QStringLiteral("Скачана")) : L(QStringLiteral("Не скачана"));
    }
    // The file decides before the status does: a model on disk can be removed even when its
    // loading failed. With no file and a download running, neither button is set.
    if (choice.modelOnDisk)
        row.right = SpeechRow::Right::remove;
    else if (!s.isDownloading())
        row.right = SpeechRow::Right::download;
    return row;
}

// ---- The accurate model ----

AccurateRow accurateRow(const ModelStatus& status) {
    const QString size = L(QStringLiteral("≈3 ГБ"));
    // Loading is tested before ready and failure after it; a status matching none of the four
    // means there is nothing yet, and the row offers the download.
    if (status.isDownloading())
        return {AccurateRow::Kind::progress, status.fraction(), downloadingText(status.fraction()), false};
    if (status.isLoading())
        return {AccurateRow::Kind::preparing, 0, L(QStringLiteral("Готовлю модель — это один раз, пару минут…")),
                false};
    if (status.isReady()) return {AccurateRow::Kind::installed, 0, L(QStringLiteral("Установлена · %@"), size), true};
    if (status.isFailed()) return {AccurateRow::Kind::failed, 0, Lagain(status.message()), false};
    return {AccurateRow::Kind::download, 0, L(QStringLiteral("Скачать %@"), size), false};
}

// ---- The Russian model ----

RussianRow russianRow(const ModelStatus& status, bool switchOn, const QString& sizeText) {
    if (status.isDownloading())
        return {RussianRow::Kind::progress, status.fraction(), downloadingText(status.fraction())};
    if (status.isFailed()) return {RussianRow::Kind::failed, 0, Lagain(status.message())};
    if (status.isLoading()) return {RussianRow::Kind::preparing, 0, L(QStringLiteral("Подготовка…"))};
    if (status.isReady()) return {RussianRow::Kind::installed, 0, L(QStringLiteral("Установлена · %@"), sizeText)};
    // The switch matters only when the status says nothing: an installed model reads as installed
    // even with the switch off.
    if (switchOn) return {RussianRow::Kind::download, 0, L(QStringLiteral("Скачать %@"), sizeText)};
    return {RussianRow::Kind::enableHint, 0, L(QStringLiteral("Включите, чтобы скачать (%@)"), sizeText)};
}

// SI units without decimals: 225000000 bytes comes out as 225 megabytes, in the locale's spelling.
QString approximateSize(qint64 bytes) {
    return QStringLiteral("≈") + QLocale().formattedDataSize(bytes, 0, QLocale::DataSizeSIFormat);
}

// ---- The local AI model picker ----

namespace {
const QString kOlderModel = QStringLiteral("qwen3-4b");
}

QList<LLMOption> shownLLMOptions(const QString& selectedID, const std::function<bool(const LLMOption&)>& onDisk) {
    QList<LLMOption> shown;
    // The older model is offered only to those who have it selected or on disk; the rest keep
    // their place in the list.
    for (const LLMOption& option : LLMOption::all())
        if (option.id != kOlderModel || option.id == selectedID || onDisk(option)) shown << option;
    return shown;
}

bool othersOnDisk(const QString& selectedID, const std::function<bool(const LLMOption&)>& onDisk) {
    for (const LLMOption& option : LLMOption::all())
        if (option.id != selectedID && onDisk(option)) return true;
    return false;
}

QString llmTag(const QString& id) {
    if (id == QLatin1String("qwen35-4b")) return L(QStringLiteral("рекомендуется"));
    if (id == QLatin1String("qwen35-9b")) return L(QStringLiteral("максимальное качество"));
    return L(QStringLiteral("уже скачана"));
}

bool isWeak(const LLMOption& option, std::optional<qint64> memoryGiB) {
    // Exactly the required amount is enough: with a minimum of 16, a machine of 16 passes and one
    // of 15 is weak. Unknown memory raises no warning.
    return memoryGiB && option.minRAM > *memoryGiB;
}

QString llmDetail(const LLMOption& option, std::optional<qint64> memoryGiB) {
    // The memory warning replaces the usual description. isWeak is true only when memoryGiB has a
    // value, so reading it below is sound.
    if (isWeak(option, memoryGiB))
        return L(QStringLiteral("Нужно от %@ ГБ памяти, у этого компьютера %@ ГБ — будет медленно"),
                 QString::number(option.minRAM), QString::number(*memoryGiB));
    if (option.id == QLatin1String("qwen35-4b"))
        return L(QStringLiteral("Быстрая и точная, подходит любому современному компьютеру"));
    if (option.id == QLatin1String("qwen35-9b"))
        return L(QStringLiteral("Умнее в выжимках и переводе, но медленнее. Для компьютеров от 16 ГБ памяти"));
    return L(
        QStringLiteral("Прошлое поколение: чуть слабее Qwen3.5 4B в выжимках и переводе. Можно оставить, чтобы "
                       "не качать новую, или удалить и освободить 2,5 ГБ"));
}

LLMRow llmRow(const LLMOption& option, const QString& selectedID, bool downloaded,
              const std::optional<QString>& fetchingID, double fetchProgress, std::optional<qint64> memoryGiB) {
    LLMRow row;
    row.option = option;
    row.selected = option.id == selectedID;
    row.weak = isWeak(option, memoryGiB);
    const bool fetching = fetchingID && *fetchingID == option.id;
    row.downloaded = downloaded;
    // A fetch of this option wins over a file already on disk, so its progress stays visible. The
    // percent text holds digits alone, without the sign.
    if (fetching) {
        row.trailing = LLMRow::Trailing::progress;
        row.progress = fetchProgress;
        row.percent = percentText(fetchProgress);
    } else if (downloaded) {
        row.trailing = LLMRow::Trailing::downloaded;
    } else {
        row.trailing = LLMRow::Trailing::download;
        // Any other option's fetch disables this button, which keeps downloads to one at a time.
        row.downloadEnabled = !fetchingID;
    }
    // Depends on the file and the selection, not on a fetch, so a downloaded model can still be
    // chosen while another is being fetched.
    row.selectable = downloaded && !row.selected;
    return row;
}

}  // namespace voxtell::settings
