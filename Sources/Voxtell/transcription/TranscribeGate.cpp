#include "TranscribeGate.h"

#include <QMetaObject>

#include <algorithm>

namespace voxtell {

TranscribeGate::Ticket::Ticket(TranscribeGate* gate, const QUuid& id, std::function<void()> granted,
                               std::function<void()> cancelled)
    : gate_(gate), id_(id), granted_(std::move(granted)), cancelled_(std::move(cancelled)) {}

TranscribeGate::Ticket::~Ticket() { release(); }

void TranscribeGate::Ticket::release() {
    if (state_ != State::done) gate_->leave(this);
}

TranscribeGate::TranscribeGate(QObject* parent) : QObject(parent) {}

TranscribeGate::~TranscribeGate() { Q_ASSERT(!holder_ && waiters_.empty()); }

std::unique_ptr<TranscribeGate::Ticket> TranscribeGate::acquire(const QUuid& id, std::function<void()> granted,
                                                                std::function<void()> cancelled) {
    std::unique_ptr<Ticket> ticket(new Ticket(this, id, std::move(granted), std::move(cancelled)));
    if (!holder_) {
        grant(ticket.get());
    } else {
        waiters_.push_back(ticket.get());
    }
    return ticket;
}

void TranscribeGate::cancel(const QUuid& id) {
    const auto it = std::find_if(waiters_.begin(), waiters_.end(), [&](Ticket* t) { return t->id_ == id; });
    if (it == waiters_.end()) return;
    Ticket* ticket = *it;
    waiters_.erase(it);
    ticket->state_ = Ticket::State::done;
    post(ticket, &Ticket::cancelled_);
}

void TranscribeGate::leave(Ticket* ticket) {
    if (ticket->state_ == Ticket::State::waiting) {
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), ticket));
    } else if (ticket->state_ == Ticket::State::held) {
        Q_ASSERT(holder_ == ticket);
        holder_ = nullptr;
        // Straight to the oldest waiter: nobody arriving now can take the gate before it.
        if (!waiters_.empty()) {
            Ticket* next = waiters_.front();
            waiters_.pop_front();
            grant(next);
        }
    }
    ticket->state_ = Ticket::State::done;
    Q_ASSERT(holder_ || waiters_.empty());
}

void TranscribeGate::grant(Ticket* ticket) {
    holder_ = ticket;
    ticket->state_ = Ticket::State::held;
    post(ticket, &Ticket::granted_);
}

// The callback runs from the event loop, so a caller never re-enters itself from `acquire`,
// `release` or `cancel`; it is dropped when the ticket is gone by then, and `granted` also when
// the ticket was released meanwhile.
void TranscribeGate::post(Ticket* ticket, std::function<void()> Ticket::*callback) {
    std::function<void()> run = std::move(ticket->*callback);
    if (!run) return;
    const bool needsHold = callback == &Ticket::granted_;
    QMetaObject::invokeMethod(
        this,
        [ticket, alive = std::weak_ptr<int>(ticket->alive_), needsHold, run = std::move(run)] {
            if (alive.expired()) return;
            if (needsHold && !ticket->held()) return;
            run();
        },
        Qt::QueuedConnection);
}

}  // namespace voxtell
