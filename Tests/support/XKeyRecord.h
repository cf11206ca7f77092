#pragma once

// The keys an X server handles, as its RECORD extension tells a client of the test: every key
// event of its devices, whoever made it (XTest, a compositor that hands XWayland its keys, a
// keyboard), before any client sees it. It records from its construction until its destruction,
// on a thread of its own with connections of its own.
#include <QList>
#include <QString>

#include <memory>

namespace voxtell::test {

// The name of an X keysym ("XF86AudioPlay"), else its number.
QString keysymName(quint32 keysym);

class XKeyRecord {
public:
    struct Key {
        quint32 keysym = 0;  // the keycode's first symbol when asked, 0 for none
        bool down = false;
    };

    // On the display DISPLAY names. `problem` says why nothing is recorded, if so.
    XKeyRecord();
    ~XKeyRecord();
    XKeyRecord(const XKeyRecord&) = delete;
    XKeyRecord& operator=(const XKeyRecord&) = delete;

    bool recording() const { return problem.isEmpty(); }
    QString problem;

    // The key events so far, in order.
    QList<Key> keys() const;
    // How often the key of `keysym` went down so far, and up.
    int presses(quint32 keysym) const;
    int releases(quint32 keysym) const;
    // How many events came so far.
    qsizetype count() const { return keys().size(); }
    // The events so far from the `from`th on, "+name" for a press and "-name" for a release, for a
    // failure's message.
    QString described(qsizetype from = 0) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace voxtell::test
