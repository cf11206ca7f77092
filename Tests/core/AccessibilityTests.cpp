/*
 * Checks what is learned from other applications through the accessibility interface: whether the
 * focused element takes text, where its caret is, and which words are on the screen. Fake elements
 * with scripted roles, ranges, frames and children stand in for real applications. The rules are
 * first tested directly on an element or a plain string. The calls that take a backend are then
 * awaited with resultOf, and the backend's records show which timeouts were set and which threads
 * did the reading.
 */
#include "core/Accessibility.h"
#include "support/Await.h"
#include "support/FakeAccessibility.h"

#include <gtest/gtest.h>

using namespace voxtell;
using namespace voxtell::test;
using Result = FocusInspector::Result;

namespace {

TEST(FocusInspector, DecidesByRoleSettableValueAndEditableAncestor) {
    struct Row {
        const char* name;
        // Nullopt, here and in settable, means that the element did not give the value, which is
        // not the same as false.
        std::optional<AxRole> role;
        std::optional<bool> settable;
        bool editableAncestor;
        Result expected;
    };
    // The rows fix the order of the rules. A text role wins even when the value is not settable. A
    // slider or check box stays undetermined although its value is settable, since that value is
    // not text. For other roles a settable value means text, and it is tested before the roles
    // that rule text out: a table that is settable is a text target, one that is not is a
    // nonTextElement.
    const Row rows[] = {
        {"text area", AxRole::textArea, false, false, Result::textTarget},
        {"text field", AxRole::textField, std::nullopt, false, Result::textTarget},
        {"combo box", AxRole::comboBox, false, false, Result::textTarget},
        {"settable group", AxRole::other, true, false, Result::textTarget},
        {"web group in an editable section", AxRole::other, false, true, Result::textTarget},
        {"settable slider", AxRole::slider, true, false, Result::undetermined},
        {"settable check box", AxRole::checkBox, true, false, Result::undetermined},
        {"table", AxRole::table, false, false, Result::nonTextElement},
        {"list", AxRole::list, std::nullopt, false, Result::nonTextElement},
        {"window", AxRole::window, false, false, Result::nonTextElement},
        {"desktop", AxRole::desktop, false, false, Result::nonTextElement},
        {"editable table cell content", AxRole::table, true, false, Result::textTarget},
        {"button", AxRole::other, false, false, Result::undetermined},
        {"role unreadable", std::nullopt, std::nullopt, false, Result::undetermined},
    };
    for (const Row& r : rows) {
        FakeElement e;
        e.roleValue = r.role;
        e.settable = r.settable;
        e.editableAncestor = r.editableAncestor;
        EXPECT_EQ(FocusInspector::classify(e), r.expected) << r.name;
    }
}

TEST(FocusInspector, NoFocusedElementIsUndeterminedAndAsksWithAShortTimeout) {
    FakeAccessibility backend;
    // Nothing has the focus yet in application 5. That is undetermined rather than nonTextElement,
    // because nothing was learned about the target.
    EXPECT_EQ(resultOf(FocusInspector::focusedTarget(backend, 5)), Result::undetermined);
    auto field = std::make_shared<FakeElement>();
    field->roleValue = AxRole::textField;
    backend.focused[5] = field;
    EXPECT_EQ(resultOf(FocusInspector::focusedTarget(backend, 5)), Result::textTarget);
    // Both calls set the timeout of 100, including the first, which found no element.
    EXPECT_EQ(backend.timeouts, (QList<int>{100, 100}));
    // The other application is asked on a reader thread, never the caller's.
    EXPECT_FALSE(backend.threads.contains(QThread::currentThread()));
}

TEST(CaretLocator, FindsTheCaretFromRangeCharacterOrFrame) {
    const QRectF charFive(40, 100, 7, 18);  // the fifth character, at location 4
    struct Row {
        const char* name;
        std::optional<AxRange> range;
        // Gives the rectangle for a range of characters; left empty in rows whose element offers
        // no bounds.
        std::function<std::optional<QRectF>(AxRange)> bounds;
        std::optional<QRectF> frame;
        std::optional<QRectF> expected;
    };
    // The sources are tried in turn: the bounds of the range, a neighbouring character, then the
    // frame. A rectangle at the zero origin or without height counts as no answer, so the search
    // goes on. The frame is used only when it is low enough for one line: at (100, 200) and 30
    // high it gives a caret at (108, 210), 1 wide and 18 high, while a frame 300 high gives none,
    // as the caret could be on any of its lines.
    const Row rows[] = {
        {"bounds of the selection itself",
         AxRange{3, 2},
         [](AxRange) { return QRectF(10, 20, 30, 18); },
         {},
         QRectF(10, 20, 30, 18)},
        {"caret at 5: right edge of the character before",
         AxRange{5, 0},
         [&](AxRange r) -> std::optional<QRectF> {
             // Only the single character before the caret has usable bounds. Its right edge is 40
             // + 7 = 47, which becomes the left edge of a caret 1 wide.
             if (r.location == 4 && r.length == 1) return charFive;
             return QRectF(0, 0, 0, 0);
         },
         {},
         QRectF(47, 100, 1, 18)},
        {"caret at 0: first character unchanged",
         AxRange{0, 0},
         [](AxRange r) -> std::optional<QRectF> {
             // Nothing precedes location 0, so the character after the caret is asked for, and its
             // rectangle is returned with its full width of 8.
             if (r.length == 1) return QRectF(12, 30, 8, 18);
             return std::nullopt;
         },
         {},
         QRectF(12, 30, 8, 18)},
        {"zero origin rejected: frame of a one-line field", AxRange{0, 0}, [](AxRange) { return QRectF(0, 0, 5, 18); },
         QRectF(100, 200, 300, 30), QRectF(108, 210, 1, 18)},
        {"no range: frame", std::nullopt, {}, QRectF(100, 200, 300, 30), QRectF(108, 210, 1, 18)},
        {"tall text area without bounds: none", AxRange{0, 0}, {}, QRectF(100, 200, 300, 300), std::nullopt},
        {"zero height rejected, nothing else",
         AxRange{2, 0},
         [](AxRange) { return QRectF(5, 5, 5, 0); },
         {},
         std::nullopt},
    };
    for (const Row& r : rows) {
        FakeElement e;
        e.range = r.range;
        e.bounds = r.bounds;
        e.frameRect = r.frame;
        EXPECT_EQ(CaretLocator::caretRect(e), r.expected) << r.name;
    }
}

TEST(CaretLocator, MapsTheResultIntoWindowSystemCoordinates) {
    FakeAccessibility backend;
    auto field = std::make_shared<FakeElement>();
    field->frameRect = QRectF(100, 200, 300, 30);
    backend.focused[3] = field;
    // Stands in for the conversion to window-system coordinates, with a scale that shows in every
    // part of the rectangle.
    const auto halve = [](const QRectF& r) { return QRectF(r.x() / 2, r.y() / 2, r.width() / 2, r.height() / 2); };
    // The frame gives (108, 210, 1, 18) as in the table above, and the mapping is applied once to
    // that result: 54, 105, 0.5 and 9.
    EXPECT_EQ(resultOf(CaretLocator::caretRect(backend, 3, halve)), QRectF(54, 105, 0.5, 9));
    // Application 4 has no focused element, so there is no rectangle to map.
    EXPECT_EQ(resultOf(CaretLocator::caretRect(backend, 4, halve)), std::nullopt);
    EXPECT_FALSE(backend.threads.contains(QThread::currentThread()));
}

std::shared_ptr<FakeElement> labelled(const QString& title) {
    auto e = std::make_shared<FakeElement>();
    e->titleText = title;
    return e;
}

TEST(ScreenContext, ReadsBreadthFirstAndSkipsSensitiveFieldsAndOverlongValues) {
    // The tree has three levels: the window, then the toolbar and the pane, then their children.
    // Breadth first means that Pane comes before Notes, although Notes is a child of the toolbar.
    auto window = labelled(QStringLiteral("Окно"));
    auto toolbar = labelled(QStringLiteral("Toolbar"));
    auto pane = labelled(QStringLiteral("Pane"));
    auto password = std::make_shared<FakeElement>();
    password->sensitive = true;
    password->valueText = QStringLiteral("hunter2");
    password->titleText = QStringLiteral("Пароль");
    auto longValue = labelled(QStringLiteral("Notes"));
    // Only the overlong value is left out; the title and description of the same element are still
    // read.
    longValue->valueText = QString(5000, QLatin1Char('x'));
    longValue->descriptionText = QStringLiteral("описание");
    auto deep = labelled(QStringLiteral("Deep"));
    auto broken = labelled(QStringLiteral("Broken"));
    // An element whose children cannot be read keeps its own title in the text and does not end
    // the walk.
    broken->childrenFail = true;
    window->kids = {toolbar, pane};
    toolbar->kids = {password, longValue};
    pane->kids = {deep, broken};
    FakeAccessibility backend;
    backend.windows[1] = window;
    EXPECT_EQ(resultOf(ScreenContext::visibleText(backend, 1, 1.0, 10000)),
              QStringLiteral("Окно\nToolbar\nPane\nNotes\nописание\nDeep\nBroken\n"));
    EXPECT_EQ(backend.timeouts, QList<int>{50});
    // A sensitive element is not merely left out of the text: neither its value nor its title is
    // ever asked for.
    EXPECT_EQ(password->reads, 0);
    EXPECT_EQ(resultOf(ScreenContext::visibleText(backend, 1, 0.0, 10000)), QString());
    EXPECT_EQ(resultOf(ScreenContext::visibleText(backend, 2, 1.0, 10000)), QString());
    // The limit is tested before each element: the text stops after "Toolbar".
    EXPECT_EQ(resultOf(ScreenContext::visibleText(backend, 1, 1.0, 10)), QStringLiteral("Окно\nToolbar\n"));
    EXPECT_FALSE(backend.threads.contains(QThread::currentThread()));
}

TEST(ScreenContext, StopsAtTheElementDepthAndChildLimits) {
    auto root = makeTree(5000, 300);  // wider than 200 children per element
    // The other two limits are set high, so that the element count is what ends the walk.
    const QString all = ScreenContext::visibleText(root, 10.0, 10'000'000);
    const qsizetype titles = all.count(QStringLiteral("Kubernetes"));
    // 1 window + 200 children, each with 200 of its own children, cut at 3,000 elements.
    EXPECT_EQ(titles + 1, 3000);
    EXPECT_FALSE(all.contains(QStringLiteral("Item 201 ")));  // the 201st child of the window

    // A chain 40 deep: levels 0 to 25 are read, deeper children never queued.
    auto chainRoot = labelled(QStringLiteral("L0"));
    auto at = chainRoot;
    // Adds L1 to L39 below L0, one child each, so that only the depth can stop the reading.
    for (int i = 1; i < 40; ++i) {
        auto next = labelled(QStringLiteral("L%1").arg(i));
        at->kids = {next};
        at = next;
    }
    const QString chain = ScreenContext::visibleText(chainRoot, 10.0, 100000);
    EXPECT_TRUE(chain.contains(QStringLiteral("L25\n")));
    EXPECT_FALSE(chain.contains(QStringLiteral("L26\n")));
}

TEST(ScreenContext, KeywordsFollowTheCandidateAndOrderingRules) {
    struct Row {
        const char* name;
        QString text;
        int limit;
        QStringList expected;
    };
    // Candidates are ranked by count, then by code point. In the first row Kubernetes has 3,
    // Москва 2 and API 1, so a limit of 2 drops API; in the second москва is no candidate and API
    // moves up. "Zeta" precedes "alpha" because Z is U+005A and a is U+0061. "x2" is too short,
    // and the capitalised "Дом" is dropped where the four letters of "Дома" pass, though "API"
    // needs only three.
    const Row rows[] = {
        {"most frequent first",
         QStringLiteral("Kubernetes Москва Kubernetes API Москва Kubernetes"),
         2,
         {QStringLiteral("Kubernetes"), QStringLiteral("Москва")}},
        {"lower-case Cyrillic is no candidate",
         QStringLiteral("Kubernetes москва Kubernetes API москва Kubernetes"),
         2,
         {QStringLiteral("Kubernetes"), QStringLiteral("API")}},
        {"stop word in any case", QStringLiteral("Привет Привет Linux"), 5, {QStringLiteral("Linux")}},
        {"equal counts ascending by scalar",
         QStringLiteral("alpha Zeta"),
         5,
         {QStringLiteral("Zeta"), QStringLiteral("alpha")}},
        {"short and short Cyrillic capitals",
         QStringLiteral("API x2 Как Дом Дома"),
         5,
         {QStringLiteral("API"), QStringLiteral("Дома")}},
        {"case kept apart, digits and inner capitals",
         QStringLiteral("Linux LINUX вер2 гитХаб"),
         5,
         {QStringLiteral("LINUX"), QStringLiteral("Linux"), QStringLiteral("вер2"), QStringLiteral("гитХаб")}},
        {"trailing punctuation is not part of a word",
         QStringLiteral("v1.2.3. node_modules- Qt6"),
         5,
         {QStringLiteral("Qt6"), QStringLiteral("node_modules"), QStringLiteral("v1.2.3")}},
        {"over 30 characters skipped",
         QString(31, QLatin1Char('a')) + QStringLiteral(" Abcd"),
         5,
         {QStringLiteral("Abcd")}},
        {"limit 0", QStringLiteral("Linux"), 0, {}},
    };
    for (const Row& r : rows) EXPECT_EQ(ScreenContext::keywords(r.text, r.limit), r.expected) << r.name;
}

}  // namespace
