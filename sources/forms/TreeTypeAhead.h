#pragma once
// Type-ahead in the folder tree: letters typed in the tree move the selection to the next shown
// node whose caption starts with them, as in any file tree. Letters typed within a second of
// each other (by the key events' times, not when they are handled) add up; the same letter again steps to the next node that starts with it. Any
// other key of the tree (an arrow that opens a folder) ends the name being typed; a modifier
// or dead key alone (Shift before a capital) does not.
// Space, the arrows and every key with Ctrl or Alt stay the tree's own; a space continues a
// name only where a shown node's caption goes on with it. Main thread only.
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class TTreeEx;
class TTreeExNode;

class TTreeTypeAhead : public QObject {
public:
    // ticks: the program's millisecond clock.
    TTreeTypeAhead(TTreeEx& tree, std::function<uint64_t()> ticks);

    // The typed text (one key's text), typed at the key event's time `typedAt` (milliseconds of
    // the window system's clock; 0 when unknown: the program's clock when handled): true when it
    // moved or kept the selection on a match.
    bool Type(const QString& text, uint64_t typedAt = 0);
    QString Typed() const { return mTyped; }

    // The gap after which typing starts a new prefix.
    static constexpr uint64_t kPauseMs = 1000;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool AnyShownStartsWith(const QString& prefix) const;
    // Milliseconds from the last key to one typed at `typedAt` (see Type).
    uint64_t SinceLastKey(uint64_t typedAt) const;
    TTreeEx& mTree;
    std::function<uint64_t()> mTicks;
    QString mTyped;
    uint64_t mLastKey = 0;     // the program's clock when the last key was handled
    uint64_t mLastTypedAt = 0; // the last key's event time; 0 when unknown
};
