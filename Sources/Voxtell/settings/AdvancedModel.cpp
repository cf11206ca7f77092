/*
 * Backs the advanced page: two switches and the history retention picker, all kept in the
 * preferences through Bindings. No setting is cached here, so a getter asks Bindings again and
 * changed() tells the page to do the same. Picking a retention has a fixed order: count the
 * entries that would go, ask the user, store the choice, then prune the library.
 */
#include "AdvancedModel.h"

#include "core/Library.h"
#include "core/Localizer.h"
#include "core/Records.h"

#include <array>

namespace voxtell::settings {
namespace {

const std::array<PickerItem, 6>& items() {
    // Titles are looked up when the list is first made; the pages are rebuilt on a language
    // change, but this list is not, so the titles go through L where they are shown.
    static const std::array<PickerItem, 6> list{{
        {QStringLiteral("1 день"), 1},
        {QStringLiteral("3 дня"), 3},
        {QStringLiteral("7 дней"), 7},
        {QStringLiteral("14 дней"), 14},
        {QStringLiteral("30 дней"), 30},
        {QStringLiteral("Всегда"), 0},
    }};
    return list;
}

// Tells the values that prune from the one that does not: 0, stored for "Всегда", is no period, so
// pickRetention neither asks nor prunes for it.
bool isPeriod(qint64 days) { return days == 1 || days == 3 || days == 7 || days == 14 || days == 30; }

}  // namespace

int entriesOlderThan(const QList<Transcript>& history, int days, const QDateTime& now) {
    // The cast makes the product 64-bit; as a 32-bit int it would overflow from 24,856 days on.
    // For 7 days the cut-off lies 604,800 s before `now`.
    const QDateTime cutoff = now.addSecs(-qint64(days) * 86'400);
    int count = 0;
    for (const Transcript& t : history)
        if (Library::expires(t, cutoff)) ++count;
    return count;
}

AdvancedModel::AdvancedModel(Bindings& bindings, Library& library, ConfirmDialog confirm, Clock clock, QObject* parent)
    : QObject(parent),
      bindings_(bindings),
      library_(library),
      confirm_(std::move(confirm)),
      clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); })) {
    // Passes on changes of this page's three keys, whoever made them, and drops the rest, so
    // unrelated settings do not refresh the page.
    connect(&bindings_, &Bindings::changed, this, [this](const QString& key) {
        static const QStringList keys{QStringLiteral("openAtLaunch"), QStringLiteral("retention"),
                                      QStringLiteral("debugLogging")};
        if (keys.contains(key)) Q_EMIT changed();
    });
}

bool AdvancedModel::openAtLaunch() const { return bindings_.boolValue(QStringLiteral("openAtLaunch"), true); }
void AdvancedModel::setOpenAtLaunch(bool on) { bindings_.set(QStringLiteral("openAtLaunch"), on); }
bool AdvancedModel::debugLogging() const { return bindings_.boolValue(QStringLiteral("debugLogging"), false); }
void AdvancedModel::setDebugLogging(bool on) { bindings_.set(QStringLiteral("debugLogging"), on); }

std::span<const PickerItem> AdvancedModel::retentionItems() { return items(); }

// With nothing stored or registered the fallback 0 matches "Всегда", which is index 5.
int AdvancedModel::retentionIndex() const { return bindings_.selectedIndex(QStringLiteral("retention"), 0, items()); }

void AdvancedModel::pickRetention(int index) {
    if (index < 0 || size_t(index) >= items().size()) return;
    const qint64 days = items()[size_t(index)].value.toInteger();
    if (isPeriod(days)) {
        library_.waitForHistory();  // every entry counts, not only those added since the start
        const int going = entriesOlderThan(library_.history(), int(days), clock_());
        if (going > 0) {
            // An empty `confirm_` counts as a refusal, so entries are not removed unasked.
            const bool yes =
                confirm_ &&
                confirm_(
                    {.message = L(QStringLiteral("Удалить записи старше срока?")),
                     .informative = L(QStringLiteral("Из истории будет удалено записей: %@. Вернуть их не получится."),
                                      {QString::number(going)}),
                     .confirm = L(QStringLiteral("Удалить")),
                     .cancel = L(QStringLiteral("Отмена")),
                     .destructive = true});
            if (!yes) {
                Q_EMIT changed();  // the picker shows the period kept
                return;
            }
        }
    }
    // Stored only past the question, so a refusal leaves the key untouched. Index 2, for example,
    // stores 7 and then prunes with 7 days.
    bindings_.pick(QStringLiteral("retention"), items(), index);
    if (isPeriod(days)) library_.prune(int(days));
    Q_EMIT changed();
}

}  // namespace voxtell::settings
