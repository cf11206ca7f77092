/*
 * Collects the answers of the system probes and signals changed() when one of them differs from
 * what is stored. A question has two halves: the quick probes run directly in ask(), the slow ones
 * in the pool, whose answer comes back to this object's thread before the members are written, so
 * they need no lock.
 */
#include "SetupChecks.h"

#include <QFuture>
#include <QPointer>
#include <QtConcurrentRun>

namespace voxtell::pages {

SetupChecks::SetupChecks(Probes probes, std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent), probes_(std::move(probes)) {
    pool_.setMaxThreadCount(1);
    pool_.setExpiryTimeout(5000);
    repeat_.setInterval(interval);
    connect(&repeat_, &QTimer::timeout, this, &SetupChecks::refresh);
    if (probes_.keysPostable) keysPostable_ = probes_.keysPostable();
    if (probes_.keyRoute) keyRoute_ = probes_.keyRoute();
}

SetupChecks::~SetupChecks() { pool_.waitForDone(); }

void SetupChecks::refresh() {
    if (asking_) {
        again_ = true;
        return;
    }
    ask();
}

void SetupChecks::ask() {
    // Set before changed() goes out, so a slot that calls refresh() only queues one more question.
    asking_ = true;
    again_ = false;
    const bool keys = probes_.keysPostable ? probes_.keysPostable() : true;
    const KeyRoute route = probes_.keyRoute ? probes_.keyRoute() : KeyRoute::x11;
    if (keys != keysPostable_ || route != keyRoute_) {
        keysPostable_ = keys;
        keyRoute_ = route;
        Q_EMIT changed();
    }
    QtConcurrent::run(&pool_, [probes = probes_] {
        return Answer{probes.microphone ? probes.microphone() : MicrophoneCheck{},
                      probes.readingFields ? probes.readingFields() : false,
                      probes.freeSpace ? probes.freeSpace() : -1};
    }).then(this, [this](const Answer& answer) {
        asking_ = false;
        const bool differs = answer.microphone != microphone_ || readingFields_ != answer.readingFields ||
                             freeSpace_ != answer.freeSpace;
        microphone_ = answer.microphone;
        readingFields_ = answer.readingFields;
        freeSpace_ = answer.freeSpace;
        if (differs) Q_EMIT changed();
        // However many refresh() calls came in meanwhile, one further question answers them all.
        if (again_) ask();
    });
}

std::shared_ptr<void> SetupChecks::watch() {
    if (watchers_++ == 0) {
        refresh();
        repeat_.start();
    }
    // The pointer is null, but its deleter still runs when the last copy goes; the QPointer lets a
    // handle outlive this object.
    return std::shared_ptr<void>(nullptr, [self = QPointer<SetupChecks>(this)](void*) {
        if (self) self->unwatch();
    });
}

void SetupChecks::unwatch() {
    if (--watchers_ == 0) repeat_.stop();
}

}  // namespace voxtell::pages
