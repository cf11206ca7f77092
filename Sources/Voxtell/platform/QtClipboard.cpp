/*
 * Reads and writes one clipboard selection, chosen by mode_, and tells what became of text placed
 * there. setText hands Qt a TrackedText and remembers its address in own_; holdsOwnText compares
 * that address with the current data, and ownTextFetched reads the object's flag. snapshot copies
 * the contents out as bytes, and restore offers them again as new mime data.
 */
#include "platform/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <atomic>
#include <memory>

namespace voxtell {

namespace {

// Plain text that remembers whether anyone asked for it.
class TrackedText final : public QMimeData {
public:
    explicit TrackedText(std::shared_ptr<std::atomic_bool> fetched) : fetched_(std::move(fetched)) {}
    std::shared_ptr<std::atomic_bool> fetched() const { return fetched_; }

protected:
    // Qt comes through here whenever the content is read, so a read of our own text by this same
    // program sets the flag too.
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
        fetched_->store(true);
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    std::shared_ptr<std::atomic_bool> fetched_;
};

// Formats that Qt makes up from others; writing them back would duplicate or garble.
bool derivedFormat(const QString& format) {
    return format.startsWith(QLatin1String("application/x-qt-image")) ||
           format == QLatin1String("application/x-qt-windows-mime;value=\"TARGETS\"") ||
           format.startsWith(QLatin1String("application/x-qt-x11"));
}

}  // namespace

QtClipboard::QtClipboard(QClipboard::Mode mode, QObject* parent)
    : QObject(parent), clipboard_(QGuiApplication::clipboard()), mode_(mode) {
    connect(clipboard_, &QClipboard::changed, this, [this](QClipboard::Mode changed) {
        // The signal covers all selections; only changes of this object's own one count.
        if (changed == mode_) ++changes_;
    });
}

ClipboardSnapshot QtClipboard::snapshot() {
    ClipboardSnapshot items;
    const QMimeData* data = clipboard_->mimeData(mode_);
    if (!data) return items;
    ClipboardItem item;
    for (const QString& format : data->formats()) {
        if (derivedFormat(format)) continue;
        const QByteArray bytes = data->data(format);
        // A null array means the format gave no data; an empty but non-null value is kept.
        if (!bytes.isNull()) item.insert(format, bytes);
    }
    if (!item.isEmpty()) items.append(item);
    return items;
}

void QtClipboard::setText(const QString& text) {
    auto* data = new TrackedText(std::make_shared<std::atomic_bool>(false));
    data->setText(text);
    // The clipboard takes ownership and deletes the data once it is replaced, so own_ is only a
    // borrowed address.
    clipboard_->setMimeData(data, mode_);
    own_ = data;
}

bool QtClipboard::holdsOwnText() {
    const bool owns = mode_ == QClipboard::Selection ? clipboard_->ownsSelection() : clipboard_->ownsClipboard();
    // own_ may point to a deleted object by now, so it is compared here but not dereferenced.
    return own_ && owns && clipboard_->mimeData(mode_) == own_;
}

bool QtClipboard::ownTextFetched() {
    if (!holdsOwnText()) return false;
    // The cast relies on the check above, which showed the object to be current, and on setText
    // storing nothing but a TrackedText in own_.
    return static_cast<const TrackedText*>(own_)->fetched()->load();
}

void QtClipboard::restore(const ClipboardSnapshot& items) {
    // Forgotten before the clear, which lets Qt delete the object. An empty snapshot then leaves
    // the selection empty.
    own_ = nullptr;
    clipboard_->clear(mode_);
    if (items.isEmpty()) return;
    // X11 holds one item; further items of a snapshot cannot be offered at once.
    auto* data = new QMimeData;
    for (auto it = items.front().cbegin(); it != items.front().cend(); ++it) data->setData(it.key(), it.value());
    clipboard_->setMimeData(data, mode_);
}

std::optional<QString> QtClipboard::text() {
    const QMimeData* data = clipboard_->mimeData(mode_);
    if (!data || !data->hasText()) return std::nullopt;
    return data->text();
}

}  // namespace voxtell
