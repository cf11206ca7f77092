#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace voxtell {

// Writes JSON straight into bytes, pretty-printed the way the stores are: one key or
// element per line, two spaces of indent per level, " : " between key and value. Numbers
// that are not finite are written as 0, so the output always decodes.
class JsonWriter {
public:
    void beginArray() { open('['); }
    void endArray() { close(']'); }
    void beginObject() { open('{'); }
    void endObject() { close('}'); }

    JsonWriter& key(QLatin1StringView name);
    void string(QStringView value);
    void number(double value);
    void boolean(bool value);

    QByteArray take();

private:
    void open(char bracket);
    void close(char bracket);
    void beforeValue();
    void newline();
    void quoted(QStringView value);

    QByteArray out_;
    std::vector<bool> empty_;  // per open level: nothing written inside yet
    bool afterKey_ = false;
};

}  // namespace voxtell
