#include "sources/forms/TreeTypeAhead.h"

#include "sources/forms/TreeEx.h"

#include <QKeyEvent>
#include "sources/forms/TreeExWidgets.h"

#include <algorithm>
#include <vector>

namespace {

// Keys that only change what the next key types (Shift before a capital, a dead key before its
// accented letter): pressed inside a name, they do not end it.
bool OnlyModifiesNextKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch:
    case Qt::Key_Multi_key: return true;
    default: return key >= Qt::Key_Dead_Grave && key <= Qt::Key_Dead_Longsolidusoverlay;
    }
}

} // namespace

TTreeTypeAhead::TTreeTypeAhead(TTreeEx& tree, std::function<uint64_t()> ticks)
    : QObject(tree.GetHost()), mTree(tree), mTicks(std::move(ticks))
{
    if (tree.GetHost()) tree.GetHost()->installEventFilter(this);
}

uint64_t TTreeTypeAhead::SinceLastKey(uint64_t typedAt) const
{
    // Keys are timed when typed: a folder that takes seconds to list while the next letters wait
    // in the queue does not cut the name. The event's clock is the window system's, not ours:
    // only two events' times are compared with each other.
    if (typedAt != 0 && mLastTypedAt != 0) return typedAt >= mLastTypedAt ? typedAt - mLastTypedAt : kPauseMs + 1;
    return mTicks() - mLastKey;
}

bool TTreeTypeAhead::Type(const QString& text, uint64_t typedAt)
{
    if (mTyped.isEmpty() || SinceLastKey(typedAt) > kPauseMs) mTyped.clear();
    mLastKey = mTicks();
    mLastTypedAt = typedAt;
    mTyped += text;
    // "aaa" steps through the nodes starting with "a", as a single "a" pressed again would.
    const bool repeated = mTyped.size() > 1 && mTyped.count(mTyped.front()) == mTyped.size();
    const QString prefix = repeated ? QString(mTyped.front()) : mTyped;

    // A copy: selecting reports to the owner, who may lay the tree out again.
    const std::vector<TTreeExNode*> shown = mTree.ShownNodes();
    if (shown.empty()) return false;
    const auto selected = std::find(shown.begin(), shown.end(), mTree.GetSelectedNode());
    // A longer prefix may still fit the selected node; a new or repeated letter looks past it.
    size_t start = 0;
    if (selected != shown.end()) {
        start = static_cast<size_t>(selected - shown.begin());
        if (mTyped.size() == 1 || repeated) ++start;
    }
    for (size_t i = 0; i < shown.size(); ++i) {
        TTreeExNode* node = shown[(start + i) % shown.size()];
        if (!node->GetCaption().startsWith(prefix, Qt::CaseInsensitive)) continue;
        if (node != mTree.GetSelectedNode()) node->Select();
        // Selecting reports to the owner, who may have rebuilt the tree.
        if (mTree.GetSelectedNode() == node) mTree.EnsureVisible(node);
        return true;
    }
    return false;
}

bool TTreeTypeAhead::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (OnlyModifiesNextKey(key->key())) return false;
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const QString text = key->text();
    if (text.isEmpty() || !text.front().isPrint()) {
        // An arrow or another key of the tree's own ends the name: what follows starts a new one.
        mTyped.clear();
        return false;
    }
    // A space ticks the node unless it continues a name being typed that some folder has.
    const uint64_t typedAt = key->timestamp();
    if (text == QStringLiteral(" ") &&
        (mTyped.isEmpty() || SinceLastKey(typedAt) > kPauseMs || !AnyShownStartsWith(mTyped + text))) {
        mTyped.clear();
        return false;
    }
    Type(text, typedAt);
    return true;
}

bool TTreeTypeAhead::AnyShownStartsWith(const QString& prefix) const
{
    const std::vector<TTreeExNode*>& shown = mTree.ShownNodes();
    return std::any_of(shown.begin(), shown.end(),
                       [&](const TTreeExNode* node) { return node->GetCaption().startsWith(prefix, Qt::CaseInsensitive); });
}
