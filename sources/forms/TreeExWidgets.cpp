#include "sources/forms/TreeExWidgets.h"

#include "sources/forms/TreeEx.h"

#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPointer>
#include <QScrollArea>

namespace {

// One shown line as a screen reader reads it: the caption, the tick, whether it is open or
// selected; its actions tick it and select it as the box and the caption do.
class TRowAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TRowAccessible(TTreeExCanvas* canvas, TTreeExNode* node) : mCanvas(canvas), mNode(node) {}

    bool isValid() const override { return mCanvas && mNode; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return mCanvas ? mCanvas->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(mCanvas.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::TreeItem; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid() || t != QAccessible::Name) return QString();
        return mNode->GetCaption();
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        if (!isValid()) return {};
        const TTreeEx& tree = mCanvas->Tree();
        const QRect line = tree.RowRect(mNode);
        return line.isEmpty() ? QRect() : QRect(mCanvas->mapToGlobal(line.topLeft()), line.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        const TTreeEx& tree = mCanvas->Tree();
        state.selectable = true;
        state.focusable = true;
        state.selected = tree.GetSelectedNode() == mNode;
        const QScrollArea* host = tree.GetHost();
        state.focused = state.selected && host && host->hasFocus();
        state.checkable = !mNode->NoCheckBox;
        state.checked = state.checkable && mNode->GetCheckState() == tecChecked;
        state.checkStateMixed = state.checkable && mNode->GetCheckState() == tecGrayed;
        state.expandable = mNode->Expandable;
        state.expanded = mNode->Expandable && mNode->IsExpanded();
        state.collapsed = mNode->Expandable && !mNode->IsExpanded();
        if (host) {
            const QRect line = tree.RowRect(mNode);
            state.offscreen = !line.intersects(QRect(-mCanvas->pos(), host->viewport()->size()));
        }
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override
    {
        if (!isValid()) return {};
        QStringList names{pressAction()};
        if (!mNode->NoCheckBox) names.append(toggleAction());
        if (mNode->Expandable) names.append(mNode->IsExpanded() ? decreaseAction() : increaseAction());
        return names;
    }

    void doAction(const QString& name) override
    {
        if (!isValid()) return;
        if (name == pressAction()) mNode->Select();
        else if (name == toggleAction() && !mNode->NoCheckBox) mNode->ClickCheckBox();
        else if ((name == increaseAction() && !mNode->IsExpanded()) || (name == decreaseAction() && mNode->IsExpanded()))
            mNode->Toggle();
    }

    QStringList keyBindingsForAction(const QString& name) const override
    {
        if (name == toggleAction()) return {QStringLiteral("Space")};
        if (name == increaseAction()) return {QStringLiteral("Right")};
        if (name == decreaseAction()) return {QStringLiteral("Left")};
        return {};
    }

    // The node is going: the item answers nothing more.
    void Forget() { mNode = nullptr; }
    const TTreeExNode* Node() const { return mNode; }

private:
    QPointer<TTreeExCanvas> mCanvas;
    TTreeExNode* mNode;
};

// The canvas as a tree of its shown lines, top to bottom.
class TCanvasAccessible final : public QAccessibleWidget {
public:
    explicit TCanvasAccessible(TTreeExCanvas* canvas) : QAccessibleWidget(canvas, QAccessible::Tree) {}

    int childCount() const override { return int(Canvas()->Tree().ShownNodes().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const std::vector<TTreeExNode*>& shown = Canvas()->Tree().ShownNodes();
        if (index < 0 || size_t(index) >= shown.size()) return nullptr;
        return Canvas()->RowInterface(shown[size_t(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const auto* row = dynamic_cast<const TRowAccessible*>(child);
        return row && row->isValid() ? Canvas()->Tree().RowOf(row->Node()) : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        TTreeExNode* node = Canvas()->Tree().NodeAt(Canvas()->mapFromGlobal(QPoint(x, y)));
        return node ? Canvas()->RowInterface(node) : nullptr;
    }

private:
    TTreeExCanvas* Canvas() const { return static_cast<TTreeExCanvas*>(widget()); }
};

QAccessibleInterface* CanvasAccessibleFactory(const QString&, QObject* object)
{
    if (auto* canvas = dynamic_cast<TTreeExCanvas*>(object)) return new TCanvasAccessible(canvas);
    return nullptr;
}

} // namespace

TTreeExCanvas::TTreeExCanvas(TTreeEx& tree, QWidget* parent) : QWidget(parent), mTree(tree)
{
    static const bool factory = [] {
        QAccessible::installFactory(CanvasAccessibleFactory);
        return true;
    }();
    (void)factory;
    setObjectName(QStringLiteral("TreeExCanvas"));
    // The rollover colours follow the pointer without a button held.
    setMouseTracking(true);
    // The host takes the keys: a click here gives it the focus.
    setFocusPolicy(Qt::NoFocus);
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

TTreeExCanvas::~TTreeExCanvas()
{
    for (const QAccessible::Id id : std::as_const(mRowIds)) QAccessible::deleteAccessibleInterface(id);
}

QAccessibleInterface* TTreeExCanvas::RowInterface(TTreeExNode* node)
{
    if (!node) return nullptr;
    if (const auto known = mRowIds.constFind(node); known != mRowIds.cend())
        return QAccessible::accessibleInterface(*known);
    auto* row = new TRowAccessible(this, node);
    mRowIds.insert(node, QAccessible::registerAccessibleInterface(row));
    return row;
}

void TTreeExCanvas::Forget(const TTreeExNode* node)
{
    if (mRowIds.isEmpty()) return;
    const QAccessible::Id id = mRowIds.take(node);
    if (!id) return;
    if (auto* row = static_cast<TRowAccessible*>(QAccessible::accessibleInterface(id))) row->Forget();
    QAccessible::deleteAccessibleInterface(id);
}

void TTreeExCanvas::NotifySelected(TTreeExNode* node, bool focused)
{
    if (!QAccessible::isActive() || !node) return;
    QAccessibleInterface* row = RowInterface(node);
    QAccessibleEvent selection(row, QAccessible::Selection);
    QAccessible::updateAccessibility(&selection);
    if (!focused) return;
    QAccessibleEvent focus(row, QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
}

void TTreeExCanvas::NotifyCheck(TTreeExNode* node)
{
    if (!QAccessible::isActive() || !node) return;
    QAccessible::State changed;
    changed.checked = true;
    changed.checkStateMixed = true;
    QAccessibleStateChangeEvent event(RowInterface(node), changed);
    QAccessible::updateAccessibility(&event);
}

void TTreeExCanvas::NotifyRowsChanged()
{
    if (!QAccessible::isActive()) return;
    QAccessibleEvent event(this, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&event);
}

void TTreeExCanvas::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    mTree.PaintRows(painter, event->rect());
}

void TTreeExCanvas::mousePressEvent(QMouseEvent* event)
{
    mTree.MousePress(event->position().toPoint(), event->button());
    event->accept();
}

void TTreeExCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    mTree.MouseRelease(event->position().toPoint(), event->button());
    event->accept();
}

void TTreeExCanvas::mouseDoubleClickEvent(QMouseEvent* event)
{
    mTree.MouseDoubleClick(event->position().toPoint(), event->button());
    event->accept();
}

void TTreeExCanvas::mouseMoveEvent(QMouseEvent* event)
{
    mTree.MouseMove(event->position().toPoint());
    QWidget::mouseMoveEvent(event);
}

void TTreeExCanvas::leaveEvent(QEvent* event)
{
    mTree.SetHover(nullptr, TTreeEx::TPart::None);
    QWidget::leaveEvent(event);
}

void TTreeExCanvas::contextMenuEvent(QContextMenuEvent* event)
{
    mTree.ContextMenu(event->pos(), event->globalPos());
    event->accept();
}

void TTreeExCanvas::changeEvent(QEvent* event)
{
    // Lines run the other way, or take other colours: all are drawn again.
    if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::PaletteChange) update();
    QWidget::changeEvent(event);
}
