#pragma once

#include "Storage.h"

#include <QByteArray>
#include <QString>
#include <QThreadPool>

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace voxtell {

// The files' writer: one thread at a time (a pool of one, whose thread ends once idle), taking
// the waiting writes in the order their files first changed. A newer list of a file that
// still waits takes the older one's place, so each file is written in the order of its
// changes and always ends with the newest list. The library's own; apart so that its order can
// be looked at.
class LibraryWriter {
public:
    using Encode = std::function<QByteArray()>;
    struct Outcome {
        QString file;
        bool written = false;
        QString reason;
        Storage::WriteTrouble trouble = Storage::WriteTrouble::other;  // why it was not written
        quint64 tag = 0;     // the submitter's number of the write
        bool fresh = false;  // it carried a change
    };

    // `outcomesWaiting` runs on the writer's thread when an outcome waits to be taken and
    // none did before.
    explicit LibraryWriter(std::function<void()> outcomesWaiting) : outcomesWaiting_(std::move(outcomesWaiting)) {
        pool_.setMaxThreadCount(1);
        pool_.setExpiryTimeout(0);
    }
    ~LibraryWriter() { pool_.waitForDone(); }

    // `after`: the file whose waiting write goes first. A write that would take the place of an
    // older one of its file ahead of it goes behind it instead.
    void submit(const QString& file, const QString& path, Encode encode, quint64 tag, bool fresh,
                const QString& after = {}) {
        std::lock_guard guard(lock_);
        const auto waiting = [this](const QString& p) {
            return std::find_if(waiting_.begin(), waiting_.end(), [&p](const Write& w) { return w.path == p; });
        };
        auto same = waiting(path);
        if (const auto first = after.isEmpty() ? waiting_.end() : waiting(after);
            same != waiting_.end() && first != waiting_.end() && first > same) {
            fresh = fresh || same->fresh;
            waiting_.erase(same);
            same = waiting_.end();
        }
        if (same != waiting_.end()) {
            same->encode = std::move(encode);
            same->tag = tag;
            same->fresh = same->fresh || fresh;
        } else {
            waiting_.push_back({file, path, std::move(encode), tag, fresh});
        }
        if (draining_) return;
        draining_ = true;
        pool_.start([this] { drain(); });
    }

    // Every write submitted so far is done. Called by the thread that submits.
    void waitUntilWritten() { pool_.waitForDone(); }

    std::vector<Outcome> takeOutcomes() {
        std::lock_guard guard(lock_);
        return std::exchange(outcomes_, {});
    }

private:
    struct Write {
        QString file;
        QString path;
        Encode encode;
        quint64 tag = 0;
        bool fresh = false;
    };

    void drain() {
        for (;;) {
            Write next;
            {
                std::lock_guard guard(lock_);
                if (waiting_.empty()) {
                    draining_ = false;
                    return;
                }
                next = std::move(waiting_.front());
                waiting_.pop_front();
            }
            QString reason;
            const QByteArray bytes = next.encode();
            const bool written = Storage::writeAtomically(next.path, bytes, std::nullopt, &reason);
            // Looked into at once, while the folder is as the write found it.
            const Storage::WriteTrouble trouble =
                written ? Storage::WriteTrouble::other : Storage::whyNotWritten(next.path, bytes.size());
            bool first = false;
            {
                std::lock_guard guard(lock_);
                first = outcomes_.empty();
                outcomes_.push_back({next.file, written, reason, trouble, next.tag, next.fresh});
            }
            if (first) outcomesWaiting_();
        }
    }

    std::function<void()> outcomesWaiting_;
    std::mutex lock_;
    std::deque<Write> waiting_;
    std::vector<Outcome> outcomes_;
    bool draining_ = false;
    QThreadPool pool_;
};

}  // namespace voxtell
