#pragma once

#include <QFuture>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QtConcurrentRun>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace voxtell {

// The kinds of user-interface element the readers below tell apart. A backend maps its own
// roles onto these; everything else is `other`.
enum class AxRole {
    other,
    textField,
    textArea,
    comboBox,
    searchField,
    slider,
    checkBox,
    radioButton,
    window,
    list,
    outline,
    table,
    browser,
    image,
    desktop,
};

struct AxRange {
    qint64 location = 0;
    qint64 length = 0;
};

// One element of another application's user interface. Every read may fail (an error, a
// time-out, an attribute the element does not have); failures read as absent.
class AxElement {
public:
    virtual ~AxElement() = default;

    virtual std::optional<AxRole> role() = 0;
    // Whether the element's value can be set (an editable element); absent when unknown.
    virtual std::optional<bool> valueSettable() = 0;
    virtual bool hasEditableAncestor() = 0;
    // Password fields and the like: their text is never read.
    virtual bool isSensitive() = 0;

    virtual std::optional<QString> value() = 0;
    virtual std::optional<QString> title() = 0;
    virtual std::optional<QString> description() = 0;
    // At most `limit` children, in order.
    virtual std::optional<QList<std::shared_ptr<AxElement>>> children(int limit) = 0;

    virtual std::optional<AxRange> selectedRange() = 0;
    virtual std::optional<QString> selectedText() = 0;
    // Screen rectangles, origin at the top left of the primary screen, y growing downwards.
    virtual std::optional<QRectF> boundsForRange(AxRange range) = 0;
    virtual std::optional<QRectF> frame() = 0;
};

using AxElementPtr = std::shared_ptr<AxElement>;

// Access to the accessibility tree of a running application, by process identifier. Every
// request to that application gives up after `timeout_ms`. The requests wait for the other
// application, so they run only on the backend's own reader threads, through `run`.
class AccessibilityBackend {
public:
    virtual ~AccessibilityBackend() = default;
    virtual AxElementPtr focusedElement(qint32 pid, int timeout_ms) = 0;
    virtual AxElementPtr focusedWindow(qint32 pid, int timeout_ms) = 0;

    // Runs `read` (which asks the backend and walks the elements it gives) on one of the
    // reader threads, never the caller's; the future finishes there.
    template <typename F>
    QFuture<std::invoke_result_t<F>> run(F read) {
        return QtConcurrent::run(&readers(), std::move(read));
    }

protected:
    virtual QThreadPool& readers() = 0;
};

namespace FocusInspector {

enum class Result { textTarget, nonTextElement, undetermined };

// What the focused element of the application is; 0.1 s per request. The backend must
// outlive the read.
QFuture<Result> focusedTarget(AccessibilityBackend& backend, qint32 pid);
// The decision for one element.
Result classify(AxElement& element);

}  // namespace FocusInspector

namespace CaretLocator {

// The caret of the application's focused element, mapped by `toWindowSystem` from
// accessibility coordinates to the window system's; none when no caret can be found. The
// mapping runs on the reader thread.
QFuture<std::optional<QRectF>> caretRect(AccessibilityBackend& backend, qint32 pid,
                                         std::function<QRectF(const QRectF&)> toWindowSystem);
// The search on one element, in accessibility coordinates.
std::optional<QRectF> caretRect(AxElement& element);

}  // namespace CaretLocator

namespace ScreenContext {

// The texts of the focused window, breadth first, bounded by the time budget, 3,000
// elements, 25 levels, 200 children per element and (tested before each element) maxChars.
// Sensitive fields contribute nothing. The walk runs on a reader thread of the backend; the
// element form below is the walk itself, for any thread.
QFuture<QString> visibleText(AccessibilityBackend& backend, qint32 pid, double budget_s, int maxChars);
QString visibleText(const AxElementPtr& window, double budget_s, int maxChars);

// At most `limit` words that look like names and terms, most frequent first.
QStringList keywords(const QString& text, int limit);

}  // namespace ScreenContext
}  // namespace voxtell
