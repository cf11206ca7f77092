#pragma once

#include "core/TextInsertion.h"

#include <QClipboard>
#include <QObject>
#include <QPointer>

class QMimeData;

namespace voxtell {

// The CLIPBOARD selection through Qt (needs a QGuiApplication), or with `QClipboard::Selection`
// the PRIMARY one. Our text is served by the event loop; the mime data notes when another
// program fetches it.
class QtClipboard final : public QObject, public Clipboard {
    Q_OBJECT
public:
    explicit QtClipboard(QClipboard::Mode mode = QClipboard::Clipboard, QObject* parent = nullptr);

    ClipboardSnapshot snapshot() override;
    void setText(const QString& text) override;
    bool holdsOwnText() override;
    bool ownTextFetched() override;
    void restore(const ClipboardSnapshot& items) override;
    std::optional<QString> text() override;
    quint64 changeCount() override { return changes_; }

private:
    QClipboard* clipboard_;
    QClipboard::Mode mode_;
    const QMimeData* own_ = nullptr;
    quint64 changes_ = 0;
};

}  // namespace voxtell
