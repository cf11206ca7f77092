/*
 * Gives screen readers a tree for the history list: the list, its cards and the buttons of each
 * card, though cards and buttons have no QObject of their own. A factory makes the list's
 * interface, which makes cards on request, as cards do their buttons; each parent holds its
 * children as registered ids and deletes them. Cards and buttons remember their entry's id and
 * look its row up at each call, so they stay right when rows move. Presses go back to the list
 * through the event loop, and changes of the expanded state are announced from outside by
 * noteCardStateChanged().
 */
#include "HistoryAccessible.h"

#include "HistoryPage.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QWindow>

#include <array>

namespace voxtell::pages {
namespace {

using CardButtonKind = HistoryRowDelegate::Button;
// A button's place here is its child index in the card and its slot in the card's `buttons_`, so
// reordering this array reorders what a screen reader walks through.
constexpr std::array kCardButtons{CardButtonKind::copy, CardButtonKind::expand, CardButtonKind::remove};
// A card's name is its text, as far as a listener would want it read.
constexpr qsizetype kCardNameLimit = 500;

// Accessibility rectangles are in screen coordinates, the list's are in its viewport's. Only the
// corner needs mapping; the size stays the same.
QRect cardOnScreen(const HistoryList* list, const QRect& inViewport) {
    return {list->viewport()->mapToGlobal(inViewport.topLeft()), inViewport.size()};
}

// One button of a card: found again by its entry, so it follows the card when rows move.
class CardButtonAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // Takes the card's id and not a pointer: once the card is deleted the id finds nothing and
    // parent() gives null.
    CardButtonAccessible(HistoryList* list, const QUuid& entry, CardButtonKind button, QAccessible::Id card)
        : list_(list), entry_(entry), button_(button), card_(card) {}

    // Turns false when the list is destroyed or the entry has no row in it any more.
    bool isValid() const override { return list_ && list_->rowOfEntry(entry_) >= 0; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::accessibleInterface(card_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? HistoryRowDelegate::buttonName(button_) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QAccessible::Role role() const override { return QAccessible::Button; }

    // Worked out from the card's present rectangle at each call, so scrolling or resizing leaves
    // no stale position behind.
    QRect rect() const override {
        const int row = list_ ? list_->rowOfEntry(entry_) : -1;
        if (row < 0) return {};
        return cardOnScreen(list_, HistoryRowDelegate::buttonRect(list_->cardRect(row), button_));
    }

    QAccessible::State state() const override {
        QAccessible::State s;
        const int row = list_ ? list_->rowOfEntry(entry_) : -1;
        if (row < 0) {
            s.invalid = true;
            return s;
        }
        const QRect r = HistoryRowDelegate::buttonRect(list_->cardRect(row), button_);
        // A button in a card that is partly scrolled out can be offscreen while the card itself is
        // not, so each tests its own rectangle.
        s.offscreen = !list_->viewport()->visibleRegion().intersects(r);
        if (button_ == CardButtonKind::expand) {
            s.expandable = true;
            s.expanded = list_->entries().expanded(entry_);
            // Expanded and collapsed are separate flags and must stay opposite: an open card gives
            // true and false, a closed one false and true.
            s.collapsed = !s.expanded;
        }
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast has to come before the conversion to void*: the action interface is the second
        // base, so its address can differ from that of `this`, and the caller casts the void*
        // straight back to it.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    // Later, as a click is: deleting the entry takes this interface with it, and whoever
    // asked for the action still holds it.
    void doAction(const QString& name) override {
        if (name != pressAction() || !list_) return;
        // The lambda copies what it needs and leaves `this` out, because this interface may be
        // deleted before the event loop gets to the call. If the list goes first, Qt drops the
        // call with its context object.
        QMetaObject::invokeMethod(
            list_.data(), [list = list_, entry = entry_, button = button_] {
                if (list) list->pressButton(entry, button);
            },
            Qt::QueuedConnection);
    }

private:
    // An assistive client can hold this interface longer than the list lives; the QPointer then
    // reads as null, which the methods check for.
    QPointer<HistoryList> list_;
    QUuid entry_;
    CardButtonKind button_;
    QAccessible::Id card_;
};

// One card: the entry's text as its name, its meta line as its description.
class CardAccessible : public QAccessibleInterface {
public:
    CardAccessible(HistoryList* list, const QUuid& entry) : list_(list), entry_(entry) {}
    ~CardAccessible() override {
        // The card owns its buttons' interfaces. An id of 0 marks a button nobody has asked for.
        for (QAccessible::Id id : buttons_)
            if (id) QAccessible::deleteAccessibleInterface(id);
    }

    const QUuid& entry() const { return entry_; }
    // The row in the list as shown, or -1 when the list or the entry's row is gone.
    int row() const { return list_ ? list_->rowOfEntry(entry_) : -1; }

    bool isValid() const override { return row() >= 0; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return list_ ? QAccessible::queryAccessibleInterface(list_.data()) : nullptr;
    }
    int childCount() const override { return int(kCardButtons.size()); }

    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount() || !isValid()) return nullptr;
        // Each button is made at the first request and its id kept, so later calls give the same
        // interface. The reference writes the new id straight into its slot.
        QAccessible::Id& id = buttons_[size_t(index)];
        if (!id) {
            auto* self = const_cast<CardAccessible*>(this);
            id = QAccessible::registerAccessibleInterface(
                new CardButtonAccessible(list_, entry_, kCardButtons[size_t(index)], QAccessible::uniqueId(self)));
        }
        return QAccessible::accessibleInterface(id);
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child) return -1;
        // Compares ids, not pointers. The slots of buttons not made yet hold 0, which no
        // registered interface has, so they never match.
        const QAccessible::Id id = QAccessible::uniqueId(const_cast<QAccessibleInterface*>(child));
        for (size_t i = 0; i < buttons_.size(); ++i)
            if (buttons_[i] == id) return int(i);
        return -1;
    }

    // The point is in screen coordinates, as rect() is. Asking for each child makes the buttons
    // that do not exist yet.
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface* button = child(i); button && button->rect().contains(x, y)) return button;
        return nullptr;
    }

    QString text(QAccessible::Text t) const override {
        // This is the row among all entries, not the shown row that row() gives; with a filter on,
        // the two differ and must not be mixed.
        const int source = list_ ? list_->entries().rowOf(entry_) : -1;
        if (source < 0) return {};
        switch (t) {
        case QAccessible::Name: {
            const QString text = HistoryRows::shownText(list_->entries().entry(source));
            // A text of 620 characters is read as its first 500 and an ellipsis, 501 in all; one
            // of exactly 500 is left whole.
            return text.size() > kCardNameLimit ? text.left(kCardNameLimit) + u'…' : text;
        }
        case QAccessible::Description: return list_->entries().meta(source).join(u' ');
        default: return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QRect rect() const override {
        const int r = row();
        return r < 0 ? QRect() : cardOnScreen(list_, list_->cardRect(r));
    }

    QAccessible::State state() const override {
        QAccessible::State s;
        const int r = row();
        if (r < 0) {
            s.invalid = true;
            return s;
        }
        s.focusable = true;
        // The keyboard focus belongs to the list widget, so a card counts as focused when the list
        // has the focus and the card is its current row.
        s.focused = list_->hasFocus() && list_->currentIndex().row() == r;
        s.offscreen = !list_->viewport()->visibleRegion().intersects(list_->cardRect(r));
        s.expandable = true;
        s.expanded = list_->entries().expanded(entry_);
        s.collapsed = !s.expanded;
        return s;
    }

private:
    QPointer<HistoryList> list_;
    QUuid entry_;
    // In the order of `kCardButtons`, with zeros for those not made; mutable because the const
    // child() fills it.
    mutable std::array<QAccessible::Id, kCardButtons.size()> buttons_{};
};

// The list: its children are the cards it shows, in its order. A card's interface is made
// when first asked for and kept while its entry is shown.
class HistoryListAccessible : public QAccessibleWidget {
public:
    explicit HistoryListAccessible(HistoryList* list) : QAccessibleWidget(list, QAccessible::List) {
        // Looks the interface up again instead of capturing `this`, since the connections last as
        // long as the list and the interface may be deleted sooner. Both signals come after the
        // rows have gone, when forgetHidden() can tell which cards to drop.
        const auto prune = [list] {
            if (auto* self = dynamic_cast<HistoryListAccessible*>(QAccessible::queryAccessibleInterface(list)))
                self->forgetHidden();
        };
        QObject::connect(&list->filter(), &QAbstractItemModel::rowsRemoved, list, prune);
        QObject::connect(&list->filter(), &QAbstractItemModel::modelReset, list, prune);
    }

    ~HistoryListAccessible() override {
        // Deleting a card also deletes its buttons, through the card's destructor.
        for (QAccessible::Id id : std::as_const(cards_)) QAccessible::deleteAccessibleInterface(id);
    }

    HistoryList* list() const { return static_cast<HistoryList*>(widget()); }

    // Counts the filtered rows, so entries filtered out are no children, and neither are the
    // widget's own parts such as the viewport.
    int childCount() const override { return list()->filter().rowCount(); }

    QAccessibleInterface* child(int index) const override {
        const QUuid entry = list()->entryAt(index);
        if (entry.isNull()) return nullptr;
        // A known card is given out again, so a client sees the same object each time. If its id
        // no longer finds an interface, a new card is made below and replaces the id under the
        // same entry.
        if (const auto it = cards_.constFind(entry); it != cards_.cend())
            if (QAccessibleInterface* card = QAccessible::accessibleInterface(*it)) return card;
        const QAccessible::Id id = QAccessible::registerAccessibleInterface(new CardAccessible(list(), entry));
        cards_.insert(entry, id);
        return QAccessible::accessibleInterface(id);
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* card = dynamic_cast<const CardAccessible*>(child);
        // Knows just the cards made here: null, another kind of interface or a card already
        // forgotten gives -1.
        return card && cards_.contains(card->entry()) ? card->row() : -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override {
        // indexAt() works in viewport coordinates, so the screen point is mapped first.
        const QPoint at = list()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = list()->indexAt(at);
        return index.isValid() ? child(index.row()) : nullptr;
    }

    QAccessibleInterface* focusChild() const override {
        if (!list()->hasFocus() || !list()->currentIndex().isValid()) return nullptr;
        return child(list()->currentIndex().row());
    }

    // The card of an entry, when a screen reader has asked for it.
    QAccessibleInterface* seenCard(const QUuid& entry) const {
        const auto it = cards_.constFind(entry);
        return it == cards_.cend() ? nullptr : QAccessible::accessibleInterface(*it);
    }

    void forgetHidden() {
        for (auto it = cards_.begin(); it != cards_.end();) {
            // erase() returns the next element, so the iterator is advanced by hand only for a
            // card that stays. With A, B and C cached and B hidden, A is passed, B is deleted and
            // erased, and the loop goes on at C. An entry shown again later gets a new card.
            if (list()->rowOfEntry(it.key()) >= 0) {
                ++it;
                continue;
            }
            QAccessible::deleteAccessibleInterface(*it);
            it = cards_.erase(it);
        }
    }

private:
    mutable QHash<QUuid, QAccessible::Id> cards_;
};

QAccessibleInterface* historyListFactory(const QString& className, QObject* object) {
    // Qt offers a factory the object's class names in turn; null for any other name leaves the
    // object to other factories.
    if (className != QLatin1String(HistoryList::staticMetaObject.className())) return nullptr;
    auto* list = qobject_cast<HistoryList*>(object);
    return list ? new HistoryListAccessible(list) : nullptr;
}

}  // namespace

void installHistoryAccessibility() {
    // The static initialiser runs once, so repeated calls install one factory. It has to happen
    // before the list's interface is first requested, because Qt keeps the interface it made for
    // an object.
    static const bool installed = [] {
        QAccessible::installFactory(historyListFactory);
        return true;
    }();
    (void)installed;
}

void noteCardStateChanged(HistoryList* list, const QUuid& id) {
    auto* iface = dynamic_cast<HistoryListAccessible*>(QAccessible::queryAccessibleInterface(list));
    // A card no client has asked for has no state anybody knows, so none is made just to announce
    // a change.
    QAccessibleInterface* card = iface ? iface->seenCard(id) : nullptr;
    if (!card) return;
    QAccessible::State changed;
    // The flags say which states changed, not their new values; both are set because opening or
    // closing flips both. A client reads the values from the card's state(), so the list must hold
    // the new state before this is called.
    changed.expanded = true;
    changed.collapsed = true;
    QAccessibleStateChangeEvent event(card, changed);
    QAccessible::updateAccessibility(&event);
}

}  // namespace voxtell::pages
