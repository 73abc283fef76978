// The folder tree as a screen reader reads it: a tree whose items are the view's lines, each a
// node with its caption, its tick in words (its description: ticked, partly ticked, not ticked)
// and in its states, whether it can open and is open, and the actions a reader offers: tick,
// open, close and Qt's selecting "Toggle". Qt's own tree interface reads neither a part tick nor
// an unlisted folder's arrow, and lets no action but selecting be added. The tree's children
// are numbered as Qt's view numbers them in its own announcements of focus and selection: its
// header first (hidden, as the view's is), then the view's lines. A line is kept per node, so
// a reader's line lives as long as its node.
#include "foundation/Lang.h"
#include "foundation/TextIds.h"
#include "sources/forms/TreeEx.h"
#include "sources/forms/TreeExWidgets.h"

#include <QAccessibleWidget>
#include <QHash>

class TTreeExAccessible;

namespace {

// Orca speaks a line's tick only through an action of exactly this name (Qt's toggleAction() is
// "Toggle", which Qt's item views use for selecting, as the lines here still do).
const QString kTickAction = QStringLiteral("toggle");
const QString kOpenAction = QStringLiteral("expand");
const QString kCloseAction = QStringLiteral("collapse");

// A child of the tree without children of its own: a line, or the header before them.
class TTreeChildAccessible : public QAccessibleInterface {
public:
    explicit TTreeChildAccessible(TTreeExAccessible* tree) : mTree(tree) {}

    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    void setText(QAccessible::Text, const QString&) override {}

protected:
    TTreeExAccessible* mTree;
};

class TTreeRowAccessible final : public TTreeChildAccessible, public QAccessibleActionInterface {
public:
    TTreeRowAccessible(TTreeExAccessible* tree, TTreeExNode* node) : TTreeChildAccessible(tree), mNode(node) {}

    bool isValid() const override;
    QString text(QAccessible::Text t) const override;
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::TreeItem; }
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override;
    void doAction(const QString& name) override;
    QStringList keyBindingsForAction(const QString& name) const override;

    TTreeExNode* Node() const { return mNode; }

private:
    TTreeExNode* mNode;
};

// The view's header, hidden: the first child of the tree, where Qt's numbering puts it.
class TTreeHeaderAccessible final : public TTreeChildAccessible {
public:
    using TTreeChildAccessible::TTreeChildAccessible;

    bool isValid() const override;
    QString text(QAccessible::Text) const override { return {}; }
    QRect rect() const override { return {}; }
    QAccessible::Role role() const override { return QAccessible::ColumnHeader; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invisible = state.offscreen = true;
        return state;
    }
};

} // namespace

class TTreeExAccessible final : public QAccessibleWidget {
public:
    explicit TTreeExAccessible(TTreeExView* view) : QAccessibleWidget(view, QAccessible::Tree)
    {
        view->mAccessible = this;
    }
    ~TTreeExAccessible() override
    {
        if (TTreeExView* view = View()) view->mAccessible = nullptr;
        ForgetAll();
    }

    // Null once the view is gone or going (its destructor has run).
    TTreeExView* View() const { return dynamic_cast<TTreeExView*>(widget()); }
    TTreeEx* Tree() const { return View() ? View()->Tree() : nullptr; }

    bool isValid() const override { return View() && QAccessibleWidget::isValid(); }
    int childCount() const override { return Tree() ? TTreeEx::kReaderHeaderSlots + Tree()->ViewRowCount() : 0; }
    QAccessibleInterface* child(int index) const override
    {
        if (!Tree() || index < 0) return nullptr;
        if (index < TTreeEx::kReaderHeaderSlots) return Header();
        return Row(Tree()->NodeAtViewRow(index - TTreeEx::kReaderHeaderSlots));
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!Tree() || !child || child->parent() != this) return -1;
        if (child->role() == QAccessible::ColumnHeader) return 0;
        return Tree()->ReaderIndexOf(static_cast<const TTreeRowAccessible*>(child)->Node());
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        if (!Tree()) return nullptr;
        return Row(Tree()->NodeAt(View()->viewport()->mapFromGlobal(QPoint(x, y))));
    }
    QAccessibleInterface* focusChild() const override
    {
        if (!Tree() || !View()->hasFocus() || Tree()->ViewRowOf(TTreeEx::SelectedNode) < 0) return nullptr;
        return Row(TTreeEx::SelectedNode);
    }

    QAccessibleInterface* Row(TTreeExNode* node) const
    {
        if (!node || node->Tree != Tree()) return nullptr;
        if (const auto known = mRows.constFind(node); known != mRows.constEnd())
            return QAccessible::accessibleInterface(*known);
        auto* row = new TTreeRowAccessible(const_cast<TTreeExAccessible*>(this), node);
        mRows.insert(node, QAccessible::registerAccessibleInterface(row));
        return row;
    }
    QAccessibleInterface* Header() const
    {
        if (mHeader) return QAccessible::accessibleInterface(mHeader);
        auto* header = new TTreeHeaderAccessible(const_cast<TTreeExAccessible*>(this));
        mHeader = QAccessible::registerAccessibleInterface(header);
        return header;
    }
    void Forget(const TTreeExNode* node)
    {
        if (const auto known = mRows.constFind(node); known != mRows.constEnd()) {
            const QAccessible::Id id = *known;
            mRows.erase(known);
            QAccessible::deleteAccessibleInterface(id);
        }
    }

private:
    void ForgetAll()
    {
        const QHash<const TTreeExNode*, QAccessible::Id> rows = std::exchange(mRows, {});
        for (const QAccessible::Id id : rows) QAccessible::deleteAccessibleInterface(id);
        if (mHeader) QAccessible::deleteAccessibleInterface(std::exchange(mHeader, 0));
    }

    mutable QHash<const TTreeExNode*, QAccessible::Id> mRows;
    mutable QAccessible::Id mHeader = 0;
};

namespace {

bool TTreeRowAccessible::isValid() const
{
    return mTree->Tree() && mNode && mNode->Tree == mTree->Tree();
}

QWindow* TTreeChildAccessible::window() const
{
    return mTree->window();
}

QAccessibleInterface* TTreeChildAccessible::parent() const
{
    return mTree;
}

bool TTreeHeaderAccessible::isValid() const
{
    return mTree->Tree() != nullptr;
}

QString TTreeRowAccessible::text(QAccessible::Text t) const
{
    if (!isValid()) return {};
    switch (t) {
    case QAccessible::Name: return mNode->GetCaption();
    case QAccessible::Description:
        if (mNode->NoCheckBox) return {};
        switch (mNode->GetCheckState()) {
        case tecChecked: return TLang::GetText(textid::kTicked);
        case tecGrayed: return TLang::GetText(textid::kPartlyTicked);
        case tecUnchecked: return TLang::GetText(textid::kNotTicked);
        }
        return {};
    default: return {};
    }
}

QRect TTreeRowAccessible::rect() const
{
    if (!isValid()) return {};
    const QRect line = mTree->Tree()->RowRect(mNode);
    return line.isNull() ? QRect() : line.translated(mTree->View()->viewport()->mapToGlobal(QPoint(0, 0)));
}

QAccessible::State TTreeRowAccessible::state() const
{
    QAccessible::State state;
    if (!isValid()) {
        state.invalid = true;
        return state;
    }
    const TTreeExView* view = mTree->View();
    const QRect shown(view->viewport()->mapToGlobal(QPoint(0, 0)), view->viewport()->size());
    if (!shown.intersects(rect())) state.offscreen = state.invisible = true;
    state.focusable = state.selectable = true;
    state.selected = mNode == TTreeEx::SelectedNode;
    state.focused = state.selected && view->hasFocus();
    state.checkable = !mNode->NoCheckBox;
    state.checked = !mNode->NoCheckBox && mNode->GetCheckState() == tecChecked;
    state.checkStateMixed = !mNode->NoCheckBox && mNode->GetCheckState() == tecGrayed;
    // A folder not listed yet shows its arrow as one whose folders are; one listed without any
    // shows none.
    state.expandable = mNode->ShowsExpander();
    state.expanded = mNode->ShowsExpander() && mNode->IsExpanded();
    return state;
}

QStringList TTreeRowAccessible::actionNames() const
{
    if (!isValid()) return {};
    QStringList names{toggleAction()};
    if (!mNode->NoCheckBox) names << kTickAction;
    if (mNode->ShowsExpander()) names << (mNode->IsExpanded() ? kCloseAction : kOpenAction);
    return names;
}

void TTreeRowAccessible::doAction(const QString& name)
{
    if (!isValid() || !actionNames().contains(name)) return;
    // Each as the keys do it, the tree telling the reader what changed.
    if (name == toggleAction()) mNode->Select();
    else if (name == kTickAction) mNode->ClickCheckBox();
    else mNode->Toggle();
}

QStringList TTreeRowAccessible::keyBindingsForAction(const QString& name) const
{
    if (name == kTickAction) return {QStringLiteral("space")};
    // The arrow the line's own arrow points to opens it: left, right to left.
    const bool mirrored = isValid() && mTree->View()->layoutDirection() == Qt::RightToLeft;
    const QString open = mirrored ? QStringLiteral("Left") : QStringLiteral("Right");
    const QString close = mirrored ? QStringLiteral("Right") : QStringLiteral("Left");
    if (name == kOpenAction) return {open};
    if (name == kCloseAction) return {close};
    return {};
}

QAccessibleInterface* TreeExAccessibleFactory(const QString& className, QObject* object)
{
    auto* view = className == QLatin1String("QTreeView") ? dynamic_cast<TTreeExView*>(object) : nullptr;
    if (!view) return nullptr;
    return new TTreeExAccessible(view);
}

} // namespace

void InstallTreeExAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(&TreeExAccessibleFactory);
        return true;
    }();
    (void)installed;
}

void TTreeExView::ForgetAccessible(const TTreeExNode* node)
{
    if (mAccessible) mAccessible->Forget(node);
}
