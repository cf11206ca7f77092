#pragma once

#include <QObject>
#include <QUuid>

#include <deque>
#include <functional>
#include <memory>

namespace voxtell {

// Lets one file or link recognition run at a time: the holder of the gate recognises, the
// others wait in line in the order they came. Main thread only.
//
// A place in line is a Ticket. `acquire` hands one out at once; the gate is the ticket's as
// soon as it is `held()`: at once when the gate was free, else when the tickets before it are
// done. `granted` then runs from the event loop; `cancelled` runs instead when `cancel(id)`
// takes a waiting ticket out of the line. A ticket gives the gate on (or leaves the line) when
// it is released or destroyed, so a job that is deleted on any path cannot block the gate, and
// a callback never reaches a ticket that is gone.
class TranscribeGate : public QObject {
    Q_OBJECT

public:
    class Ticket {
    public:
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket();

        QUuid id() const { return id_; }
        bool held() const { return state_ == State::held; }
        bool waiting() const { return state_ == State::waiting; }
        // Gives the gate on to the next waiter, or leaves the line without a callback; then
        // does nothing more.
        void release();

    private:
        friend class TranscribeGate;
        enum class State { waiting, held, done };
        Ticket(TranscribeGate* gate, const QUuid& id, std::function<void()> granted, std::function<void()> cancelled);

        TranscribeGate* gate_;
        QUuid id_;
        State state_ = State::waiting;
        std::function<void()> granted_;
        std::function<void()> cancelled_;
        // Dropped with the ticket, so that a callback queued for it is not delivered.
        std::shared_ptr<int> alive_ = std::make_shared<int>();
    };

    explicit TranscribeGate(QObject* parent = nullptr);
    // Tickets must not outlive the gate.
    ~TranscribeGate() override;

    // Joins the line under the caller's id (the job's own, used only by `cancel`).
    std::unique_ptr<Ticket> acquire(const QUuid& id, std::function<void()> granted,
                                    std::function<void()> cancelled = {});

    // Takes the first waiting ticket with this id out of the line; its `cancelled` runs. The
    // holder and unknown ids are left alone.
    void cancel(const QUuid& id);

    bool busy() const { return holder_ != nullptr; }
    qsizetype waiting() const { return qsizetype(waiters_.size()); }

private:
    void leave(Ticket* ticket);
    void grant(Ticket* ticket);
    void post(Ticket* ticket, std::function<void()> Ticket::*callback);

    Ticket* holder_ = nullptr;
    std::deque<Ticket*> waiters_;
};

}  // namespace voxtell
