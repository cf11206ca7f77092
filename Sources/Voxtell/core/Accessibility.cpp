/*
 * Reads other applications' user interfaces through the accessibility backend: whether the focus
 * takes text, where the caret is, and what the focused window says. Each of the three has a plain
 * function working on elements and an asynchronous form that fetches the starting element and
 * calls it on a reader thread. Failed reads arrive as absent values, and each step falls back to a
 * weaker source or an undecided result. Keyword extraction is separate: it works on a string alone
 * and asks no application.
 */
#include "core/Accessibility.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <deque>

namespace voxtell {

namespace FocusInspector {

// Evidence for text is tried first: the role, then a settable value, then an editable ancestor.
// Only after that can a role rule text out, so a list with a settable value is still a text
// target. An unreadable role counts as `other` and can end as undetermined.
Result classify(AxElement& element) {
    const AxRole role = element.role().value_or(AxRole::other);
    switch (role) {
    case AxRole::textField:
    case AxRole::textArea:
    case AxRole::comboBox:
    case AxRole::searchField: return Result::textTarget;
    default: break;
    }
    // Sliders, check boxes and radio buttons may have settable values that are not text, so for
    // them settability proves nothing.
    const bool nonTextValue = role == AxRole::slider || role == AxRole::checkBox || role == AxRole::radioButton;
    if (element.valueSettable().value_or(false) && !nonTextValue) return Result::textTarget;
    if (element.hasEditableAncestor()) return Result::textTarget;
    switch (role) {
    case AxRole::window:
    case AxRole::list:
    case AxRole::outline:
    case AxRole::table:
    case AxRole::browser:
    case AxRole::image:
    case AxRole::desktop: return Result::nonTextElement;
    default: return Result::undetermined;
    }
}

QFuture<Result> focusedTarget(AccessibilityBackend& backend, qint32 pid) {
    return backend.run([&backend, pid] {
        const AxElementPtr focused = backend.focusedElement(pid, 100);
        return focused ? classify(*focused) : Result::undetermined;
    });
}

}  // namespace FocusInspector

namespace CaretLocator {

namespace {
// A rectangle without height, or one placed exactly at the origin, counts as no answer. One at x =
// 0, y = 300 is accepted.
bool usable(const std::optional<QRectF>& r) { return r && r->height() > 0 && !(r->x() == 0 && r->y() == 0); }
}  // namespace

std::optional<QRectF> caretRect(AxElement& element) {
    if (const auto range = element.selectedRange()) {
        if (auto own = element.boundsForRange(*range); usable(own)) return *own;
        // When the selection itself has no usable bounds, the character before it is measured. At
        // location 5 that is character 4; at 0 the maximum keeps the range from going negative,
        // and the first character is measured instead.
        const AxRange before{std::max<qint64>(range->location - 1, 0), 1};
        if (auto r = element.boundsForRange(before); usable(r)) {
            if (range->location > 0) {
                // A character at x = 100 with width 8 gives a caret at x = 108, width 1. The width
                // has to be set last, since `setX` has just shrunk it to 0.
                r->setX(r->x() + r->width());  // moves the left edge, keeps the right edge
                r->setWidth(1);
            }
            return *r;
        }
    }
    // The last resort is a guess near the bottom left of a low element: a frame at y = 100 with
    // height 30 gives a caret from 110 to 128. Frames of 220 or higher give none.
    if (const auto f = element.frame(); f && f->height() > 0 && f->height() < 220)
        return QRectF(f->x() + 8, f->y() + f->height() - 20, 1, 18);
    return std::nullopt;
}

QFuture<std::optional<QRectF>> caretRect(AccessibilityBackend& backend, qint32 pid,
                                         std::function<QRectF(const QRectF&)> toWindowSystem) {
    return backend.run([&backend, pid, toWindowSystem = std::move(toWindowSystem)]() -> std::optional<QRectF> {
        const AxElementPtr focused = backend.focusedElement(pid, 100);
        if (!focused) return std::nullopt;
        const auto rect = caretRect(*focused);
        if (!rect) return std::nullopt;
        // An empty `toWindowSystem` is allowed and leaves the rectangle in accessibility
        // coordinates.
        return toWindowSystem ? toWindowSystem(*rect) : *rect;
    });
}

}  // namespace CaretLocator

namespace ScreenContext {

QString visibleText(const AxElementPtr& window, double budget_s, int maxChars) {
    QString text;
    if (!window || budget_s <= 0) return text;
    const QDeadlineTimer deadline(qint64(budget_s * 1000.0));
    std::deque<std::pair<AxElementPtr, int>> queue{{window, 0}};
    int visited = 0;
    while (!queue.empty()) {
        // Limits are tested between elements only, so the reads of one element can overrun the
        // time, and its texts can push the result past `maxChars`.
        if (deadline.hasExpired()) break;
        if (text.size() >= maxChars || visited > 2999) break;
        auto [element, depth] = std::move(queue.front());
        queue.pop_front();
        // Only the element's own texts are withheld; its children are still queued and judged one
        // by one.
        if (!element->isSensitive()) {
            for (auto read : {&AxElement::value, &AxElement::title, &AxElement::description}) {
                const std::optional<QString> s = ((*element).*read)();
                // A text of 5000 or more UTF-16 units is left out whole, not cut.
                if (s && !s->isEmpty() && s->size() < 5000) {
                    text += *s;
                    text += QLatin1Char('\n');
                }
            }
        }
        if (depth <= 24) {
            if (auto kids = element->children(200)) {
                // The count is bounded again in case a backend returns more than it was asked for.
                // Null children are dropped because the loop dereferences what it takes from the
                // queue.
                for (qsizetype i = 0; i < kids->size() && i < 200; ++i)
                    if ((*kids)[i]) queue.emplace_back((*kids)[i], depth + 1);
            }
        }
        ++visited;
    }
    return text;
}

QFuture<QString> visibleText(AccessibilityBackend& backend, qint32 pid, double budget_s, int maxChars) {
    if (budget_s <= 0) return QtFuture::makeReadyValueFuture(QString());
    return backend.run([&backend, pid, budget_s, maxChars] {
        // The budget starts inside the walk, so the time spent finding the window comes on top of
        // it.
        return visibleText(backend.focusedWindow(pid, 50), budget_s, maxChars);
    });
}

namespace {

// Entries must be lower case, as `keywords` lowers each word before looking it up.
const QSet<QString>& stopWords() {
    static const QSet<QString> words = [] {
        QSet<QString> set;
        for (const char* w :
             {"the",       "and",  "for",    "you",    "with",    "this",    "that",     "are",    "from",
              "your",      "have", "not",    "but",    "can",     "file",    "edit",     "view",   "window",
              "help",      "new",  "open",   "close",  "save",    "search",  "settings", "это",    "как",
              "что",       "для",  "вот",    "так",    "все",     "или",     "если",     "когда",  "тоже",
              "уже",       "ещё",  "еще",    "привет", "спасибо", "сегодня", "вчера",    "завтра", "поиск",
              "настройки", "файл", "правка", "вид",    "окно",    "справка"})
            set.insert(QString::fromUtf8(w));
        return set;
    }();
    return words;
}

// Needs at least one scalar, which the caller's length test ensures. A single ASCII letter is
// enough, so ordinary Latin words pass. Words in other scripts need a digit, a capital after the
// first letter, or an initial capital and more than three letters: "Москва" and "МИД" pass, "Мир"
// and "москва" do not.
bool isCandidate(const QList<uint>& scalars) {
    bool first = true;
    for (const uint c : scalars) {
        if (QChar::isNumber(char32_t(c))) return true;
        if (!first && QChar::isUpper(char32_t(c))) return true;
        if (c >= 0x41 && c <= 0x7A) return true;
        first = false;
    }
    return QChar::isUpper(char32_t(scalars.front())) && scalars.size() > 3;
}

}  // namespace

QStringList keywords(const QString& text, int limit) {
    // A match starts with a letter and ends with a letter or digit, so "node.js." yields "node.js"
    // without the final dot.
    static const QRegularExpression pattern(QStringLiteral(R"([\p{L}][\p{L}\p{N}_\-\.]*[\p{L}\p{N}])"));
    QHash<QString, int> counts;
    QStringList order;  // first appearance, so that the result does not depend on hashing
    auto it = pattern.globalMatchView(text);
    while (it.hasNext()) {
        const QStringView word = it.next().capturedView();
        const QList<uint> scalars = word.toUcs4();
        if (scalars.size() < 3 || scalars.size() > 30) continue;
        if (!isCandidate(scalars)) continue;
        const QString w = word.toString();
        if (stopWords().contains(w.toLower())) continue;
        // Words are counted as written: "Linux" and "linux" are two entries, though stop words
        // match in either case.
        auto [slot, inserted] = counts.tryEmplace(w, 0);
        if (inserted) order.append(w);
        ++*slot;
    }
    struct Entry {
        int count;
        QList<uint> key;  // canonical composition, compared scalar by scalar
        QString word;
    };
    std::vector<Entry> entries;
    entries.reserve(order.size());
    for (const QString& w : order)
        entries.push_back({counts.value(w), w.normalized(QString::NormalizationForm_C).toUcs4(), w});
    // Equal counts are ordered by scalar value, so "Zed" comes before "alpha". Composed and
    // decomposed spellings of one word have equal keys, and the stable sort keeps them in order of
    // appearance.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.count != b.count) return a.count > b.count;
        return a.key < b.key;
    });
    QStringList result;
    for (const Entry& e : entries) {
        // Tested before each append, so a limit of 0 or less gives an empty list.
        if (result.size() >= limit) break;
        result.append(e.word);
    }
    return result;
}

}  // namespace ScreenContext
}  // namespace voxtell
