/*
 * Decides which key reports act, with separate state for each name. A press report is checked
 * against the holders, the recent presses and the owner before it counts as new. A release or a
 * dropped source frees the owner, so the next unmatched press can act.
 */
#include "PressMerger.h"

namespace voxtell {

PressMerger::PressMerger(Clock clock, std::chrono::milliseconds window)
    : clock_(std::move(clock)), window_(window) {}

bool PressMerger::down(const QString& name, int source) {
    Key& k = keys_[name];
    if (k.holders.contains(source)) return false;
    k.holders.append(source);
    const auto now = clock_();
    while (!k.presses.isEmpty() && now - k.presses.first().at > window_) k.presses.removeFirst();
    // The source's report answers the oldest press after the last one it reported.
    qsizetype next = 0;
    // If a source last reported press 0 of three, next is 1; if it reported none, next stays 0,
    // the oldest one left.
    for (qsizetype i = k.presses.size() - 1; i >= 0; --i)
        if (k.presses[i].told.contains(source)) {
            next = i + 1;
            break;
        }
    if (next < k.presses.size()) {
        k.presses[next].told.append(source);
        return false;
    }
    // Another source holds the key: however late, this is the same press.
    if (k.owner >= 0) return false;
    // Sources must be numbered from 0 up, since -1 means no owner.
    k.owner = source;
    k.presses.append({now, {source}});
    return true;
}

bool PressMerger::up(const QString& name, int source) {
    const auto found = keys_.find(name);
    if (found == keys_.end() || !found->holders.removeOne(source)) return false;
    if (found->owner != source) return false;
    found->owner = -1;
    return true;
}

QStringList PressMerger::drop(int source) {
    QStringList released;
    for (auto it = keys_.begin(); it != keys_.end(); ++it) {
        it->holders.removeAll(source);
        for (Press& press : it->presses) press.told.removeAll(source);
        if (it->owner == source) {
            it->owner = -1;
            released << it.key();
        }
    }
    return released;
}

}  // namespace voxtell
