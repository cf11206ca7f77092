/*
 * Stands in for a platform's accessibility tree with plain fields that a test fills in and the
 * overrides hand back. The backend looks up a root element by process id and notes how it was
 * asked; from there a reader walks down through children. Lookups return the shared elements
 * themselves, not copies, so the read counters can be checked on the test's own pointers
 * afterwards.
 */
#pragma once

// An accessibility tree in memory, for tests and benchmarks of the readers.
#include "core/Accessibility.h"

#include <QHash>
#include <QThread>
#include <QThreadPool>

#include <functional>

namespace voxtell::test {

struct FakeElement final : AxElement {
    std::optional<AxRole> roleValue;
    std::optional<bool> settable;
    bool editableAncestor = false;
    bool sensitive = false;
    std::optional<QString> valueText, titleText, descriptionText;
    QList<std::shared_ptr<FakeElement>> kids;
    // Makes children answer nullopt, a failed read, which is distinct from the empty list of an
    // element without kids.
    bool childrenFail = false;
    std::optional<AxRange> range;
    std::function<std::optional<QRectF>(AxRange)> bounds;
    std::optional<QRectF> frameRect;
    std::optional<QString> selection;
    int reads = 0;  // value/title/description reads

    std::optional<AxRole> role() override { return roleValue; }
    std::optional<bool> valueSettable() override { return settable; }
    bool hasEditableAncestor() override { return editableAncestor; }
    bool isSensitive() override { return sensitive; }
    std::optional<QString> value() override {
        ++reads;
        return valueText;
    }
    std::optional<QString> title() override {
        ++reads;
        return titleText;
    }
    std::optional<QString> description() override {
        ++reads;
        return descriptionText;
    }
    std::optional<QList<AxElementPtr>> children(int limit) override {
        if (childrenFail) return std::nullopt;
        QList<AxElementPtr> out;
        for (const auto& k : kids) {
            // Checked before appending, so a limit of 0 gives an empty list and a larger one the
            // first kids in order.
            if (out.size() >= limit) break;
            out.append(k);
        }
        return out;
    }
    std::optional<AxRange> selectedRange() override { return range; }
    std::optional<QString> selectedText() override { return selection; }
    // An unset function would throw when called, so without one the bounds are simply unknown.
    std::optional<QRectF> boundsForRange(AxRange r) override { return bounds ? bounds(r) : std::nullopt; }
    std::optional<QRectF> frame() override { return frameRect; }
};

// Answers on a reader thread of its own, as the real backend does; records each request's
// time limit and thread.
struct FakeAccessibility final : AccessibilityBackend {
    QHash<qint32, std::shared_ptr<FakeElement>> focused, windows;
    QList<int> timeouts;
    QList<QThread*> threads;

    // With a single thread the requests run through this pool follow one another, and their
    // entries in the two lists keep that order.
    FakeAccessibility() { pool.setMaxThreadCount(1); }
    // Waits while the maps and lists that a running request uses still exist.
    ~FakeAccessibility() override { pool.waitForDone(); }

    AxElementPtr focusedElement(qint32 pid, int timeout_ms) override {
        timeouts.append(timeout_ms);
        threads.append(QThread::currentThread());
        // A process id without an entry gives a null pointer.
        return focused.value(pid);
    }
    AxElementPtr focusedWindow(qint32 pid, int timeout_ms) override {
        timeouts.append(timeout_ms);
        threads.append(QThread::currentThread());
        return windows.value(pid);
    }

protected:
    QThreadPool& readers() override { return pool; }

private:
    QThreadPool pool;
};

// A window with `count` elements in all: a breadth-first tree in which every element has
// `fanout` children, each with a title and a value.
inline std::shared_ptr<FakeElement> makeTree(int count, int fanout) {
    QList<std::shared_ptr<FakeElement>> all;
    auto root = std::make_shared<FakeElement>();
    root->titleText = QStringLiteral("Main window");
    all.append(root);
    for (int i = 1; i < count; ++i) {
        auto e = std::make_shared<FakeElement>();
        e->titleText = QStringLiteral("Item %1 Kubernetes").arg(i);
        e->valueText = QStringLiteral("value-%1 of the API gateway v2.%2").arg(i).arg(i % 10);
        // The list index is the breadth-first number, so the parent is found by division: with a
        // fanout of 3, elements 1 to 3 go under 0 and 4 to 6 under 1. The parent always has a
        // lower index and so exists already. The fanout must be at least 1 once count exceeds 1.
        all[(i - 1) / fanout]->kids.append(e);
        all.append(e);
    }
    return root;
}

}  // namespace voxtell::test
