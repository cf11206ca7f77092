#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>

#include <functional>
#include <optional>

namespace voxtell {

// The elements of a JSON array, one at a time, as its bytes come in: a store file is read in
// pieces and decoded element by element, so that the whole file is never in memory beside what
// it decodes to. Together with `parseElement` it takes exactly the arrays Qt's reader takes
// whole (a byte order mark before the array, white space as Qt knows it), and fails where that
// reader fails.
class JsonArrayStream {
public:
    // One element's bytes, white space around it included; false stops the stream.
    using Element = std::function<bool(QByteArrayView element)>;

    // Takes the next bytes. False once they can no longer be an array (or `element` stopped).
    bool feed(QByteArrayView bytes, const Element& element);
    // The bytes ended: true when they held one whole array and nothing after it.
    bool finish() const { return phase_ == Phase::after; }

private:
    enum class Phase { start, before, open, element, after, failed };

    bool fail() {
        phase_ = Phase::failed;
        pending_.clear();
        return false;
    }

    Phase phase_ = Phase::start;
    int bomMatched_ = 0;     // bytes of a leading UTF-8 byte order mark seen so far
    qint64 depth_ = 0;       // brackets open inside the current element
    bool inString_ = false;  // inside a string of the current element
    bool escaped_ = false;   // right after a backslash inside that string
    QByteArray pending_;     // the current element's bytes from earlier pieces
};

// One element's bytes as Qt's reader parses them inside the array; none when they are not
// exactly one JSON value.
std::optional<QJsonValue> parseElement(QByteArrayView element);

}  // namespace voxtell
