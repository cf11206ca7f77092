#include "transcription/TranscribeGate.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <map>
#include <memory>

namespace voxtell {
namespace {

// Runs a script of gate operations by callers named with one letter each:
//   "+A" A joins the line, "-A" A releases its ticket, "xA" cancel(A's id), "~A" A's ticket is
//   destroyed, "." the event loop delivers what is posted.
// The log records each callback as it runs: "A+" granted, "A!" cancelled.
struct Script {
    TranscribeGate gate;
    std::map<char, QUuid> ids;
    std::map<char, std::unique_ptr<TranscribeGate::Ticket>> tickets;
    QString log;

    QUuid id(char who) {
        auto [it, added] = ids.try_emplace(who);
        if (added) it->second = QUuid::createUuid();
        return it->second;
    }

    void run(const QStringList& ops) {
        for (const QString& op : ops) {
            const char who = op.size() > 1 ? op[1].toLatin1() : 0;
            switch (op[0].toLatin1()) {
            case '+':
                tickets[who] = gate.acquire(
                    id(who), [this, who] { log += QString(QChar(who)) + "+ "; },
                    [this, who] { log += QString(QChar(who)) + "! "; });
                break;
            case '-': tickets.at(who)->release(); break;
            case 'x': gate.cancel(id(who)); break;
            case '~': tickets.at(who).reset(); break;
            case '.': QCoreApplication::sendPostedEvents(&gate); break;
            default: FAIL() << "unknown operation " << op.toStdString();
            }
        }
        QCoreApplication::sendPostedEvents(&gate);
    }

    QString holder() const {
        for (const auto& [who, ticket] : tickets)
            if (ticket && ticket->held()) return QString(QChar(who));
        return {};
    }

    ~Script() { tickets.clear(); }
};

struct Order {
    const char* name;
    QStringList ops;
    QString log;
    QString holder;  // who holds the gate at the end, "" when it is free
    qsizetype waiting;
};

TEST(TranscribeGate, ServesCallersInArrivalOrder) {
    const Order orders[] = {
        {"a free gate is held at once", {"+A"}, "A+ ", "A", 0},
        {"waiters are served first in, first out; the last release frees the gate",
         {"+H", ".", "+A", "+B", "+C", "-H", ".", "-A", ".", "-B", ".", "-C"},
         "H+ A+ B+ C+ ",
         "",
         0},
        {"the gate passes straight to the oldest waiter, ahead of a later arrival",
         {"+H", ".", "+A", "-H", "+D", "."},
         "H+ A+ ",
         "A",
         1},
        {"a later arrival waits behind the others", {"+H", ".", "+A", "-H", "+D", ".", "-A"}, "H+ A+ D+ ", "D", 0},
        {"cancel takes one waiter out; the others keep their order",
         {"+H", "+A", "+B", "+C", "xB", ".", "-H", ".", "-A", "."},
         "H+ B! A+ C+ ",
         "C",
         0},
        {"cancel of the holder changes nothing", {"+H", "+A", "xH", "."}, "H+ ", "H", 1},
        {"cancel of an unknown id changes nothing", {"+H", "+A", "xZ", "."}, "H+ ", "H", 1},
        {"cancel of a caller already served changes nothing",
         {"+H", ".", "+A", "-H", "xA", ".", "-A", "+B", "xA"},
         "H+ A+ B+ ",
         "B",
         0},
        {"a waiter that is not cancelled keeps its place when granted and passes the gate on",
         {"+H", ".", "+A", "+B", "-H", ".", "-A"},
         "H+ A+ B+ ",
         "B",
         0},
        // A ticket that is destroyed frees its place: no job that is gone holds up the line.
        {"a destroyed waiting ticket leaves the line without a callback",
         {"+H", ".", "+A", "+B", "+C", "~B", "-H", ".", "-A"},
         "H+ A+ C+ ",
         "C",
         0},
        {"a destroyed holder gives the gate to the next waiter", {"+H", "+A", ".", "~H"}, "H+ A+ ", "A", 0},
        {"a destroyed holder without waiters frees the gate", {"+H", "~H", "+A"}, "A+ ", "A", 0},
        {"a ticket destroyed after its cancel hears nothing", {"+H", "+A", "xA", "~A", "."}, "H+ ", "H", 0},
        {"tickets released before their grants are delivered hear nothing and pass the gate on",
         {"+H", "+A", "-H", "-A", "."},
         "",
         "",
         0},
        {"releasing twice releases once", {"+H", "+A", "+B", "-H", "-H", "."}, "A+ ", "A", 1},
    };
    for (const Order& order : orders) {
        SCOPED_TRACE(order.name);
        Script script;
        script.run(order.ops);
        EXPECT_EQ(script.log, order.log);
        EXPECT_EQ(script.holder(), order.holder);
        EXPECT_EQ(script.gate.busy(), !order.holder.isEmpty());
        EXPECT_EQ(script.gate.waiting(), order.waiting);
    }
}

// Callbacks come from the event loop, never from inside acquire, release or cancel, so a
// caller that releases from its own code is not re-entered.
TEST(TranscribeGate, CallbacksRunFromTheEventLoop) {
    TranscribeGate gate;
    int granted = 0, cancelled = 0;
    auto holder = gate.acquire(QUuid::createUuid(), [&] { ++granted; });
    const QUuid waiterId = QUuid::createUuid();
    auto waiter = gate.acquire(
        waiterId, [&] { ++granted; }, [&] { ++cancelled; });
    auto second = gate.acquire(QUuid::createUuid(), [&] { ++granted; });
    EXPECT_TRUE(holder->held());
    EXPECT_TRUE(waiter->waiting());
    EXPECT_EQ(granted, 0);
    QCoreApplication::sendPostedEvents(&gate);
    EXPECT_EQ(granted, 1);
    gate.cancel(waiterId);
    holder->release();
    EXPECT_FALSE(waiter->waiting());
    EXPECT_FALSE(waiter->held());
    EXPECT_TRUE(second->held());
    EXPECT_EQ(granted + cancelled, 1);
    QCoreApplication::sendPostedEvents(&gate);
    EXPECT_EQ(granted, 2);
    EXPECT_EQ(cancelled, 1);
    second.reset();
    EXPECT_FALSE(gate.busy());
}

}  // namespace
}  // namespace voxtell
