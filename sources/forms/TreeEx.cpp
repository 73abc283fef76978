#include "sources/forms/TreeEx.h"

#include "foundation/Lang.h"
#include "foundation/LibGenPath.h"
#include "foundation/TextIds.h"
#include "foundation/forms/FocusFrame.h"
#include "foundation/forms/ReaderAnnouncer.h"
#include "foundation/LibGenShell.h"
#include "platform/FileName.h"
#include "sources/PrepareGroupPool.h"
#include "sources/forms/TreeExWidgets.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScopeGuard>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QTransform>

#include <sys/stat.h>

#include <algorithm>
#include <memory>

TColor ColorTreeExCaptionFont = 0;
TColor ColorTreeExCaptionBack = 0;
TColor ColorTreeExCaptionSelectedFont = 0;
TColor ColorTreeExCaptionSelectedBack = 0;
TColor ColorTreeExCaptionRolloverFont = 0;
TColor ColorTreeExCaptionRolloverBack = 0;
TColor ColorTreeExCaptionRolloverSelectedFont = 0;
TColor ColorTreeExCaptionRolloverSelectedBack = 0;

namespace {

constexpr int kCaptionPointSize = 10;
// The box is drawn a pixel above the line, as tall as the style's box needs.
constexpr int kCheckBoxHeight = 17;

QFont CaptionFont()
{
    QFont font = QApplication::font();
    font.setPointSize(kCaptionPointSize);
    return font;
}

QString CaptionText(const QString& caption)
{
    return QLatin1Char(' ') + caption + QLatin1Char(' ');
}

bool IsDirectory(const QString& path)
{
    struct stat st {};
    return !path.isEmpty() && stat(FileNameToBytes(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Hands the host's key presses to the tree before the view scrolls with them.
class TKeyFilter final : public QObject {
public:
    TKeyFilter(QObject* target, std::function<bool(int)> onKey, std::function<void(bool)> onFocus)
        : QObject(target), mOnKey(std::move(onKey)), mOnFocus(std::move(onFocus))
    {
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
            mOnFocus(event->type() == QEvent::FocusIn);
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        return key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier ? mOnKey(key->key())
                                                                                             : false;
    }

private:
    std::function<bool(int)> mOnKey;
    std::function<void(bool)> mOnFocus;
};

// The caption's colours: a theme pair of two equal colours (no theme) leaves the system's.
struct TCaptionLook {
    QColor Font;
    QColor Back;
    bool Filled;
};

TCaptionLook CaptionLook(const QPalette& palette, bool selected, bool rollover)
{
    TColor font = ColorTreeExCaptionFont;
    TColor back = ColorTreeExCaptionBack;
    if (selected && rollover) {
        font = ColorTreeExCaptionRolloverSelectedFont;
        back = ColorTreeExCaptionRolloverSelectedBack;
    } else if (selected) {
        font = ColorTreeExCaptionSelectedFont;
        back = ColorTreeExCaptionSelectedBack;
    } else if (rollover) {
        font = ColorTreeExCaptionRolloverFont;
        back = ColorTreeExCaptionRolloverBack;
    }
    // Only the selected caption is opaque: a plain one lies on the tree's own background.
    if (font != back) return {ColorToQColor(font), ColorToQColor(back), selected};
    if (selected) return {palette.color(QPalette::HighlightedText), palette.color(QPalette::Highlight), true};
    // The palette's colour group is the view's: active, or inactive away from the keyboard.
    return {palette.color(QPalette::WindowText), palette.color(QPalette::Window), false};
}

} // namespace

// ---- Node ----

TTreeExNode::TTreeExNode(TTreeEx* tree, TTreeExNode* parent, int32_t kind, const QString& name, const QString& extra,
                         const TTreeExNodeOptions& options)
    : Tree(tree), Parent(parent), Name(name), Extra(extra), Kind(kind), PathRoot(options.PathRoot),
      Expandable(options.Expandable), NotifySelect(options.NotifySelect), FreeOnCollapse(options.FreeOnCollapse),
      NoCheckBox(options.NoCheckBox)
{
    if (Parent && Parent->mCheck == tecChecked) mCheck = tecChecked;
}

void TTreeExNode::Free()
{
    Tree->FreeNodes({this});
}

QString TTreeExNode::GetPath() const
{
    if (Name.isEmpty()) return QString();
    if (!Parent || PathRoot) return Name;
    const QString parentPath = Parent->GetPath();
    if (parentPath.isEmpty()) return Name;
    return JoinPath(parentPath, Name);
}

void TTreeExNode::SetCaption(const QString& caption)
{
    mCaption = caption;
    mCaptionWidth = -1;
    if (Tree->mModel && IsShown()) Tree->mModel->Changed(this);
}

int TTreeExNode::CaptionWidth() const
{
    if (mCaptionWidth < 0) mCaptionWidth = Tree->Metrics().horizontalAdvance(CaptionText(mCaption));
    return mCaptionWidth;
}

int32_t TTreeExNode::IndexInParent() const
{
    if (!Parent) return 0;
    const std::vector<TTreeExNode*>& siblings = Parent->Children;
    if (size_t(mAt) < siblings.size() && siblings[size_t(mAt)] == this) return mAt;
    // A sibling came or went before it: all take their places again at once.
    for (size_t i = 0; i < siblings.size(); ++i) siblings[i]->mAt = int32_t(i);
    return mAt;
}

TTreeExNode* TTreeExNode::GetChild(int32_t index) const
{
    if (index < 0 || index >= GetChildCount()) return nullptr;
    return Children[static_cast<size_t>(index)];
}

TTreeExNode* TTreeExNode::FindChild(const QString& name) const
{
    return mByName.value(name, nullptr);
}

void TTreeExNode::AddToIndex(TTreeExNode* child)
{
    // One look-up: a new name's slot is made empty.
    TTreeExNode*& held = mByName[child->Name];
    if (!held) {
        held = child;
        return;
    }
    mDuplicateNames = true;
    // The first in display order keeps the name.
    const auto heldAt = std::find(Children.begin(), Children.end(), held);
    const auto childAt = std::find(Children.begin(), Children.end(), child);
    if (childAt < heldAt) held = child;
}

int32_t TTreeExNode::GetDepthBelow(const TTreeExNode* node) const
{
    int32_t depth = 1;
    for (const TTreeExNode* up = Parent; up; up = up->Parent, ++depth)
        if (up == node) return depth;
    return 0;
}

bool TTreeExNode::HasAncestorAt(const TTreeExNode* node, int32_t levels) const
{
    if (levels < 1) return false;
    const TTreeExNode* up = this;
    for (int32_t i = 0; i < levels && up; ++i) up = up->Parent;
    return up && up == node;
}

bool TTreeExNode::IsShown() const
{
    if (!Parent) return Tree->Root == this && !TTreeEx::HideRoot;
    if (!Parent->mExpanded) return false;
    // The root's children are the top level even while the root itself is hidden.
    return !Parent->Parent || Parent->IsShown();
}

void TTreeExNode::Count(TTreeExCheck state, int delta)
{
    if (state == tecChecked) mChecked += delta;
    else if (state == tecGrayed) mGrayed += delta;
}

TTreeExCheck TTreeExNode::StateOfChildren() const
{
    if (Children.empty()) return mCheck == tecGrayed ? tecUnchecked : mCheck;
    if (mChecked == GetChildCount()) return tecChecked;
    return mChecked == 0 && mGrayed == 0 ? tecUnchecked : tecGrayed;
}

void TTreeExNode::SetCheckUp(TTreeExCheck state)
{
    TTreeExNode* node = this;
    while (node->mCheck != state) {
        const TTreeExCheck was = node->mCheck;
        node->mCheck = state;
        Tree->RepaintRow(node);
        TTreeExNode* parent = node->Parent;
        if (!parent) break;
        parent->Count(was, -1);
        parent->Count(state, +1);
        node = parent;
        state = parent->StateOfChildren();
    }
}

void TTreeExNode::SetDescendantsState(TTreeExCheck state)
{
    std::vector<TTreeExNode*> pending{this};
    while (!pending.empty()) {
        TTreeExNode* node = pending.back();
        pending.pop_back();
        node->mChecked = state == tecChecked ? node->GetChildCount() : 0;
        node->mGrayed = 0;
        for (TTreeExNode* child : node->Children) {
            child->mCheck = state;
            if (!child->Children.empty()) pending.push_back(child);
        }
    }
    // The lines in view may show any of them.
    if (Tree->Host && IsShown() && mExpanded) Tree->Host->viewport()->update();
}

void TTreeExNode::ClickCheckBox()
{
    // The boxes of the line and of those above it, as they were: a reader hears of each that changed.
    std::vector<std::pair<TTreeExNode*, TTreeExCheck>> were;
    for (TTreeExNode* at = this; at; at = at->Parent) were.emplace_back(at, at->mCheck);
    const TTreeExCheck state = mCheck == tecChecked ? tecUnchecked : tecChecked;
    SetDescendantsState(state);
    SetCheckUp(state);
    if (Tree->mModel && IsShown()) Tree->mModel->Changed(this);
    QAccessible::State tick;
    tick.checked = tick.checkStateMixed = true;
    for (const auto& [node, was] : were)
        if (node->mCheck != was) Tree->AnnounceStates(node, tick);
}

void TTreeExNode::Detach()
{
    TTreeExNode* parent = Parent;
    if (!parent) return;
    const int32_t at = IndexInParent();
    Tree->RemoveRows(parent, at, at, [&] {
        parent->Children.erase(parent->Children.begin() + at);
        Parent = nullptr;
    });
    if (parent->mByName.value(Name) == this) {
        parent->mByName.remove(Name);
        if (parent->mDuplicateNames) {
            const auto other = std::find_if(parent->Children.begin(), parent->Children.end(),
                                            [&](const TTreeExNode* child) { return child->Name == Name; });
            if (other != parent->Children.end()) parent->mByName.insert(Name, *other);
        }
    }
    parent->Count(mCheck, -1);
    parent->SetCheckUp(parent->StateOfChildren());
    Tree->RowsChanged();
}

bool TTreeExNode::MayFreeChildren() const
{
    if (!TTreeEx::FreeCollapsedChildren || !FreeOnCollapse) return false;
    if (mChecked != 0 || mGrayed != 0) return false;
    return std::all_of(Children.begin(), Children.end(), [](const TTreeExNode* child) {
        return child != TTreeEx::SelectedNode && child->Children.empty() && child->mCheck == tecUnchecked;
    });
}

void TTreeExNode::FreeChildren()
{
    // Taken out together, and the ticks above worked out once.
    std::vector<TTreeExNode*> children;
    if (!Children.empty()) Tree->RemoveRows(this, 0, GetChildCount() - 1, [&] { children.swap(Children); });
    mByName.clear();
    mDuplicateNames = false;
    mChecked = 0;
    mGrayed = 0;
    for (TTreeExNode* child : children) child->Parent = nullptr;
    Tree->RowsChanged();
    Tree->FreeNodes(std::move(children));
    SetCheckUp(StateOfChildren());
}

void TTreeExNode::Toggle()
{
    mExpanded = !mExpanded;
    if (!mExpanded && MayFreeChildren()) {
        TTreeEx::Send(this, TreeExChildrenFreed);
        // Children freed are not children none: the next opening lists them again.
        if (!Children.empty()) mListed = false;
        FreeChildren();
    }
    Tree->RowsChanged();
    Tree->ShowExpanded(this);
    QAccessible::State opening;
    opening.expanded = true;
    Tree->AnnounceStates(this, opening);
    if (!Children.empty()) TTreeEx::Send(this, TreeExLayoutChanged);
    else TTreeEx::Send(this, mExpanded ? TreeExFillChildren : TreeExLayoutChanged);
}

void TTreeExNode::MarkListed()
{
    const bool arrow = ShowsExpander();
    mListed = true;
    if (ShowsExpander() == arrow) return;
    Tree->RepaintRow(this);
    QAccessible::State gone;
    gone.expandable = gone.expanded = true;
    Tree->AnnounceStates(this, gone);
}

void TTreeExNode::Select()
{
    if (TTreeEx::SelectedNode == this) return;
    Tree->ClearSelection();
    TTreeEx::SelectedNode = this;
    Tree->mSelectedRollover = true;
    Tree->RepaintRow(this);
    Tree->ShowSelected();
    if (NotifySelect) TTreeEx::Send(this, TreeExNodeSelected);
}

TTreeExNodeMenu& TTreeExNode::PreparePopupMenu()
{
    TTreeExNodeMenu& m = Tree->mNodeMenu;
    if (!m.Menu) {
        m.Menu = new QMenu();
        // The node may be freed while its menu is open (a refresh): the items then do nothing.
        const auto send = [&m](int32_t event) {
            return [&m, event] {
                if (m.Node) TTreeEx::Send(m.Node, event);
            };
        };
        m.miExplorer = m.Menu->addAction(QString());
        QObject::connect(m.miExplorer, &QAction::triggered, m.Menu, [&m] {
            if (m.Node) m.Node->OpenExplorer();
        });
        m.miAddFiles = m.Menu->addAction(QString());
        QObject::connect(m.miAddFiles, &QAction::triggered, m.Menu, send(TreeExAddFiles));
        m.miClearList = m.Menu->addAction(QString());
        QObject::connect(m.miClearList, &QAction::triggered, m.Menu, send(TreeExClearList));
        m.miSeparator = m.Menu->addSeparator();
        m.miRefresh = m.Menu->addAction(QString());
        QObject::connect(m.miRefresh, &QAction::triggered, m.Menu, send(TreeExRefresh));
    }
    m.Node = this;
    m.miExplorer->setText(TLang::GetText(textid::kShowInFileManager));
    m.miAddFiles->setText(TLang::GetText(textid::kAddFiles) + QChar(0x2026));
    m.miClearList->setText(TLang::GetText(textid::kClearList));
    m.miRefresh->setText(TLang::GetText(textid::kRefresh) + QStringLiteral("  [F5]"));

    static constexpr int32_t kNoExplorer[] = {tenComputer, tenNetwork, tenServer, tenDevicesPortable,
                                              tenLibraries, tenDevice, tenSearchFiles};
    const bool explorer = std::find(std::begin(kNoExplorer), std::end(kNoExplorer), Kind) == std::end(kNoExplorer);
    const bool list = Kind == tenSearchFiles;
    m.miExplorer->setVisible(explorer);
    m.miAddFiles->setVisible(list);
    m.miClearList->setVisible(list);
    m.miSeparator->setVisible(explorer || list);
    m.miRefresh->setVisible(true);
    return m;
}

void TTreeExNode::OpenExplorer()
{
    const QString path = GetPath();
    if (!IsDirectory(path)) return;
    // Without a file manager on the bus, the desktop's handler of folders opens it.
    ShowInFileManagerOrTell(path, path);
}

// ---- Tree ----

TTreeEx::TTreeEx(TTreeExCallback onEvent, TTreeExView* host, const TImageList* arrowImages,
                 const TImageList* nodeImages)
    : Host(host), ArrowImages(arrowImages), NodeImages(nodeImages), mOnEvent(std::move(onEvent))
{
    OnEvent = mOnEvent;
    SelectedNode = nullptr;
    HideRoot = false;
    FreeCollapsedChildren = false;
    PopupMenu = new QMenu();
    miTreeRefresh = PopupMenu->addAction(QString());
    QObject::connect(miTreeRefresh, &QAction::triggered, PopupMenu, [] { Send(nullptr, TreeExRefresh); });
    UpdateCaptions();
    if (Host) {
        mModel = std::make_unique<TTreeExModel>(*this);
        mDelegate = std::make_unique<TTreeExDelegate>(*this, nullptr);
        Host->setItemDelegate(mDelegate.get());
        Host->setModel(mModel.get());
        Host->Attach(this);
        // The view's own selection and opening follow the nodes; what a screen reader does to
        // them reaches the nodes the same way a click would.
        QItemSelectionModel* selection = Host->selectionModel();
        QObject::connect(selection, &QItemSelectionModel::selectionChanged, mModel.get(), [this, selection] {
            const QModelIndexList chosen = selection->selectedIndexes();
            TTreeExNode* node = chosen.size() == 1 ? TTreeExModel::NodeOf(chosen.front()) : nullptr;
            if (!mSyncing && node && node != SelectedNode) node->Select();
        });
        const auto follow = [this](const QModelIndex& at) {
            TTreeExNode* node = TTreeExModel::NodeOf(at);
            if (mSyncing || !node || node->IsExpanded() == Host->isExpanded(at)) return;
            if (node->Expandable) node->Toggle();
            else ShowExpanded(node);
        };
        QObject::connect(Host, &QTreeView::expanded, mModel.get(), follow);
        QObject::connect(Host, &QTreeView::collapsed, mModel.get(), follow);
        mKeys = new TKeyFilter(
            Host, [this](int key) { return KeyPress(key); },
            [this](bool in) {
                // The focus mark and the selection's colours follow the keyboard.
                if (SelectedNode) RepaintRow(SelectedNode);
                Host->viewport()->update();
                // After the view's own focus event, which Qt sends once this one is handled: a
                // reader then moves on to the folder the keys act on.
                if (in) QMetaObject::invokeMethod(mModel.get(), [this] { AnnounceFocus(); }, Qt::QueuedConnection);
            });
        QObject::connect(Host->verticalScrollBar(), &QScrollBar::valueChanged, mModel.get(), [this] { FollowPointer(); });
    }
}

TTreeEx::~TTreeEx()
{
    delete mKeys;
    Clear();
    delete mNodeMenu.Menu;
    delete PopupMenu; // its item goes with it
    // The view stays with its owner, but shows nothing more.
    if (Host) {
        Host->Attach(nullptr);
        Host->setModel(nullptr);
        Host->setItemDelegate(nullptr);
    }
    OnEvent = nullptr;
}

void TTreeEx::Send(TTreeExNode* node, int32_t event)
{
    // A copy: the handler may replace the callback.
    const TTreeExCallback handler = OnEvent;
    if (handler) handler(node, event);
}

QWidget* TTreeEx::GetCanvas() const
{
    return Host ? Host->viewport() : nullptr;
}

void TTreeEx::Forget(TTreeExNode* node)
{
    if (Host) Host->ForgetAccessible(node);
    if (SelectedNode == node) SelectedNode = nullptr;
    if (mNodeMenu.Node == node) mNodeMenu.Node = nullptr;
    if (mHover == node) mHover = nullptr;
    if (mPressed == node) mPressed = nullptr;
    if (mActing == node) mActing = nullptr;
    if (Root == node) Root = nullptr;
}

void TTreeEx::FreeNodes(std::vector<TTreeExNode*> nodes)
{
    if (nodes.empty()) return;
    EndAdding();
    RowsChanged();
    // The root goes with the whole view.
    const bool root = Root && std::find(nodes.begin(), nodes.end(), Root) != nodes.end();
    if (root && mModel) mModel->BeginReset();
    // Each node is announced, parents before their children, while the whole branch still
    // stands; then the memory goes. One copy of the callback for all of them.
    const TTreeExCallback handler = OnEvent;
    std::vector<TTreeExNode*> order;
    std::vector<TTreeExNode*> pending(nodes.rbegin(), nodes.rend());
    while (!pending.empty()) {
        TTreeExNode* node = pending.back();
        pending.pop_back();
        order.push_back(node);
        for (auto child = node->Children.rbegin(); child != node->Children.rend(); ++child) pending.push_back(*child);
    }
    for (TTreeExNode* node : order) {
        if (handler) handler(node, TreeExNodeFreed);
        Forget(node);
    }
    // Taken out of their parents' children once announced (the ticks above follow).
    for (TTreeExNode* node : nodes)
        if (node->Parent) node->Detach();
    for (TTreeExNode* node : order) delete node;
    if (root && mModel) {
        mModel->EndReset();
        ShowRoot();
    }
}

TTreeExNode* TTreeEx::AddNode(TTreeExNode* parent, int32_t kind, const QString& caption, const QString& name,
                              const QString& extra, std::optional<TTreeExNodeOptions> options)
{
    TTreeExNodeOptions flags;
    flags.Expandable = true;
    flags.NotifySelect = true;
    if (options) flags = *options;
    if (!Root) parent = nullptr;
    else if (!parent) parent = Root;

    auto* node = new TTreeExNode(this, parent, kind, name, extra, flags);
    node->mCaption = caption;
    if (!parent) {
        if (mModel) mModel->BeginInsert(nullptr, 0);
        Root = node;
        node->mExpanded = true;
        if (mModel) mModel->EndInsert();
        RowsChanged();
        ShowRoot();
        ShowExpanded(node);
        return node;
    }
    auto at = parent->Children.end();
    if (flags.Sorted) {
        // Before the first sibling whose lower-cased caption is greater.
        const QString key = caption.toLower();
        at = std::upper_bound(parent->Children.begin(), parent->Children.end(), key,
                              [](const QString& k, const TTreeExNode* sibling) { return sibling->mCaption.toLower() > k; });
    }
    node->mAt = int32_t(at - parent->Children.begin());
    // Only a row at the end joins a run; one among them ends it first.
    if (parent == mAdding && at != parent->Children.end()) {
        EndAdding();
        BeginAdding(parent);
    }
    const bool single = mModel && parent != mAdding;
    if (single) mModel->BeginInsert(parent, node->mAt);
    parent->Children.insert(parent->Children.begin() + node->mAt, node);
    if (single) mModel->EndInsert();
    parent->AddToIndex(node);
    parent->Count(node->mCheck, +1);
    if (parent->mExpanded) RowsChanged();
    return node;
}

void TTreeEx::ReserveChildren(TTreeExNode* node, qsizetype count)
{
    if (!node || count <= 0) return;
    node->Children.reserve(node->Children.size() + size_t(count));
    node->mByName.reserve(qsizetype(node->Children.size()) + count);
}

void TTreeEx::BeginAdding(TTreeExNode* node)
{
    EndAdding();
    if (!mModel || !node) return;
    mAdding = node;
    mAddingFrom = node->GetChildCount();
}

void TTreeEx::EndAdding()
{
    TTreeExNode* node = mAdding;
    if (!node) return;
    const int32_t last = node->GetChildCount() - 1;
    if (last < mAddingFrom) {
        mAdding = nullptr;
        return;
    }
    // The view hears of the rows while it still counts the old ones.
    mModel->BeginInsertRange(node, mAddingFrom, last);
    mAdding = nullptr;
    mModel->EndInsert();
}

int32_t TTreeEx::ShownChildCount(const TTreeExNode* node) const
{
    return node == mAdding ? mAddingFrom : node->GetChildCount();
}

void TTreeEx::Clear()
{
    EndAdding();
    if (Root) {
        TTreeExNode* root = Root;
        Root = nullptr;
        if (mModel) mModel->BeginReset();
        FreeNodes({root});
        if (mModel) mModel->EndReset();
    }
    mRows.clear();
    mRowsStale = true;
    if (Host) {
        Host->setRootIndex(QModelIndex());
        Host->horizontalScrollBar()->setValue(0);
        Host->verticalScrollBar()->setValue(0);
    }
}

void TTreeEx::ShowRoot()
{
    if (!Host || !mModel) return;
    const QModelIndex top = HideRoot && Root ? mModel->IndexOf(Root) : QModelIndex();
    if (Host->rootIndex() != top) Host->setRootIndex(top);
}

void TTreeEx::ShowExpanded(const TTreeExNode* node)
{
    if (!Host || !mModel) return;
    const QModelIndex at = mModel->IndexOf(node);
    if (Host->isExpanded(at) == node->mExpanded) return;
    mSyncing = true;
    Host->setExpanded(at, node->mExpanded);
    mSyncing = false;
}

void TTreeEx::ShowSelected()
{
    if (!Host || !mModel) return;
    const QModelIndex at = SelectedNode && SelectedNode->Tree == this ? mModel->IndexOf(SelectedNode) : QModelIndex();
    QItemSelectionModel* selection = Host->selectionModel();
    if (!selection || (selection->currentIndex() == at && selection->isSelected(at) == at.isValid())) return;
    mSyncing = true;
    if (at.isValid()) selection->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
    else selection->clear();
    mSyncing = false;
}

void TTreeEx::RemoveRows(TTreeExNode* parent, int first, int last, const std::function<void()>& remove)
{
    if (!mModel) return remove();
    EndAdding();
    // The view would select a neighbour of a selected line that goes: the tree's selection
    // goes with its node, and the view follows it after.
    mSyncing = true;
    mModel->BeginRemove(parent, first, last);
    remove();
    mModel->EndRemove();
    mSyncing = false;
    ShowSelected();
}

void TTreeEx::RowsChanged()
{
    // Lines already stale have their repaint asked for.
    const bool was = mRowsStale;
    mRowsStale = true;
    if (!was && Host) Host->viewport()->update();
}

void TTreeEx::ListRows(TTreeExNode* node) const
{
    // Depth first without recursion: a deep tree would go deep into the stack.
    std::vector<TTreeExNode*> pending{node};
    while (!pending.empty()) {
        TTreeExNode* at = pending.back();
        pending.pop_back();
        if (at != Root || !HideRoot) {
            at->mRow = mRows.size();
            mRows.push_back(at);
        }
        if (!at->mExpanded) continue;
        for (auto child = at->Children.rbegin(); child != at->Children.rend(); ++child) pending.push_back(*child);
    }
}

void TTreeEx::BuildRows() const
{
    if (!mRowsStale) return;
    mRowsStale = false;
    mRows.clear();
    if (Root) ListRows(Root);
}

const std::vector<TTreeExNode*>& TTreeEx::ShownNodes() const
{
    BuildRows();
    return mRows;
}

TTreeEx::TRun TTreeEx::HiddenRun() const
{
    BuildRows();
    const TTreeExNode* node = mAdding;
    if (!node || mAddingFrom >= node->GetChildCount() || !HasRow(node->Children[size_t(mAddingFrom)])) return {};
    // The run is the node's last children with their open branches: up to the line after the node's own branch.
    const size_t from = node->Children[size_t(mAddingFrom)]->mRow;
    size_t to = mRows.size();
    for (const TTreeExNode* at = node; at->Parent; at = at->Parent) {
        const int32_t next = at->IndexInParent() + 1;
        if (next < at->Parent->GetChildCount()) {
            to = at->Parent->Children[size_t(next)]->mRow;
            break;
        }
    }
    return {from, to > from ? to - from : 0};
}

int TTreeEx::ViewRowCount() const
{
    return int(ShownNodes().size() - HiddenRun().Count);
}

TTreeExNode* TTreeEx::NodeAtViewRow(int row) const
{
    if (row < 0) return nullptr;
    const TRun run = HiddenRun();
    const size_t at = size_t(row) < run.From ? size_t(row) : size_t(row) + run.Count;
    return at < mRows.size() ? mRows[at] : nullptr;
}

int TTreeEx::ViewRowOf(const TTreeExNode* node) const
{
    if (!HasRow(node)) return -1;
    const TRun run = HiddenRun();
    if (node->mRow < run.From) return int(node->mRow);
    return node->mRow < run.From + run.Count ? -1 : int(node->mRow - run.Count);
}

int TTreeEx::ReaderIndexOf(const TTreeExNode* node) const
{
    const int row = ViewRowOf(node);
    return row < 0 ? -1 : row + kReaderHeaderSlots;
}

void TTreeEx::AnnounceStates(const TTreeExNode* node, QAccessible::State changed) const
{
    if (!Host || !ReaderAnnouncer().Listening()) return;
    const int row = ReaderIndexOf(node);
    if (row < 0) return;
    QAccessibleStateChangeEvent event(Host, changed);
    event.setChild(row);
    ReaderAnnouncer().Announce(&event);
    // The tick in words is the line's description: a reader that keeps it hears the new one.
    if (changed.checked) {
        QAccessibleEvent described(Host, QAccessible::DescriptionChanged);
        described.setChild(row);
        ReaderAnnouncer().Announce(&described);
    }
}

void TTreeEx::AnnounceFocus() const
{
    if (!Host || !Host->hasFocus() || !ReaderAnnouncer().Listening()) return;
    const int row = ReaderIndexOf(SelectedNode);
    if (row < 0) return;
    QAccessibleEvent event(Host, QAccessible::Focus);
    event.setChild(row);
    ReaderAnnouncer().Announce(&event);
}

bool TTreeEx::HasRow(const TTreeExNode* node) const
{
    BuildRows();
    return node && node->mRow < mRows.size() && mRows[node->mRow] == node;
}

int TTreeEx::RowTop(const TTreeExNode* node) const
{
    // The view's rows are all one height: a line's place is its index.
    return int(node->mRow) * kLineHeight - (Host ? Host->verticalScrollBar()->value() : 0);
}

void TTreeEx::UpdateScrollRange()
{
    // A restore lays out once, at its end.
    if (mRestoring) return;
    ShowRoot();
    FollowPointer();
}

int32_t TTreeEx::GetVertScrollRange() const
{
    return int32_t(ShownNodes().size()) * kLineHeight;
}

int32_t TTreeEx::GetHorzScrollRange() const
{
    if (!Host || ShownNodes().empty()) return 0;
    Host->LayOutNow();
    return Host->header()->length();
}

QRect TTreeEx::RowRect(const TTreeExNode* node) const
{
    if (!Host || !HasRow(node)) return {};
    return QRect(0, RowTop(node), std::max(Host->viewport()->width(), GetHorzScrollRange()), kLineHeight);
}

bool TTreeEx::Mirrored() const
{
    return Host && Host->layoutDirection() == Qt::RightToLeft;
}

int TTreeEx::LineWidth(const TTreeExNode* node) const
{
    const int arrows = ArrowImages ? ArrowImages->Width : 0;
    const int icon = NodeImages ? NodeImages->Width : 0;
    return kMargin + arrows + 2 + icon + 7 + kCheckBoxWidth + 2 + node->CaptionWidth();
}

QRect TTreeEx::PartIn(const TTreeExNode* node, TPart part, const QRect& item, Qt::LayoutDirection direction) const
{
    // The box, the tallest part, in the middle of the line; the others level with it.
    const int top = item.top() + (kLineHeight - kCheckBoxHeight) / 2 + 1;
    const int start = item.left() + kMargin;
    const int arrows = ArrowImages ? ArrowImages->Width : 0;
    // The expander's place is kept on a line that has none, so that the levels line up.
    const int iconLeft = start + arrows + 2;
    const int iconWidth = NodeImages ? NodeImages->Width : 0;
    QRect logical;
    switch (part) {
    case TPart::Expander:
        if (!node->ShowsExpander() || !ArrowImages) return {};
        logical = QRect(start, top, arrows, ArrowImages->Height);
        break;
    case TPart::Icon: logical = QRect(iconLeft, top, iconWidth, NodeImages ? NodeImages->Height : 0); break;
    case TPart::CheckBox:
        if (node->NoCheckBox) return {};
        logical = QRect(iconLeft + iconWidth + 7, top - 1, kCheckBoxWidth, kCheckBoxHeight);
        break;
    case TPart::Caption:
        logical = QRect(iconLeft + iconWidth + 7 + kCheckBoxWidth + 2, top, node->CaptionWidth(), Metrics().height());
        break;
    case TPart::None: return {};
    }
    // Right to left, a line runs from its item's right edge.
    return QStyle::visualRect(direction, item, logical);
}

QRect TTreeEx::ItemRect(const TTreeExNode* node) const
{
    // The view knows its lines: the list of rows is not built again for it while rows come.
    if (!Host || !mModel || !node || (!mRowsStale && !HasRow(node))) return {};
    const QRect view = Host->visualRect(mModel->IndexOf(node));
    if (view.isNull()) return {};
    // The view's item is as wide as its column; the line as wide as its parts.
    QRect item = view;
    item.setWidth(std::max(view.width(), LineWidth(node)));
    if (Mirrored()) item.moveRight(view.right());
    return item;
}

QRect TTreeEx::PartRect(const TTreeExNode* node, TPart part) const
{
    const QRect item = ItemRect(node);
    return item.isNull() ? QRect() : PartIn(node, part, item, Host->layoutDirection());
}

QRect TTreeEx::LineSpan(const TTreeExNode* node) const
{
    const QRect item = ItemRect(node);
    if (item.isNull()) return {};
    const QRect logical(item.left() + kMargin, item.top(), LineWidth(node) - kMargin, Metrics().height());
    return QStyle::visualRect(Host->layoutDirection(), item, logical);
}

QRect TTreeEx::ExpanderRect(const TTreeExNode* node) const
{
    return PartRect(node, TPart::Expander);
}

QRect TTreeEx::IconRect(const TTreeExNode* node) const
{
    return PartRect(node, TPart::Icon);
}

QRect TTreeEx::CheckBoxRect(const TTreeExNode* node) const
{
    return PartRect(node, TPart::CheckBox);
}

QRect TTreeEx::CaptionRect(const TTreeExNode* node) const
{
    return PartRect(node, TPart::Caption);
}

const QFontMetrics& TTreeEx::Metrics() const
{
    if (!mMetrics) mMetrics = std::make_unique<QFontMetrics>(CaptionFont());
    return *mMetrics;
}

TTreeExNode* TTreeEx::NodeAt(const QPoint& at) const
{
    if (!Host) return nullptr;
    // The view's line at that height, whatever the column's width.
    const QHeaderView* header = Host->header();
    const int x = header->sectionViewportPosition(0) + header->sectionSize(0) / 2;
    return TTreeExModel::NodeOf(Host->indexAt(QPoint(x, at.y())));
}

TTreeEx::TPart TTreeEx::PartAt(const TTreeExNode* node, const QPoint& at) const
{
    if (!node) return TPart::None;
    if (ExpanderRect(node).contains(at)) return TPart::Expander;
    if (IconRect(node).contains(at)) return TPart::Icon;
    if (CheckBoxRect(node).contains(at)) return TPart::CheckBox;
    if (CaptionRect(node).contains(at)) return TPart::Caption;
    return TPart::None;
}

bool TTreeEx::ShowsRollover(const TTreeExNode* node) const
{
    if (node == SelectedNode && mSelectedRollover) return true;
    return node == mHover && mHoverPart == TPart::Caption;
}

void TTreeEx::RepaintRow(const TTreeExNode* node) const
{
    // Lines that moved are all drawn again anyway.
    if (!Host || mRowsStale || !HasRow(node)) return;
    // The box reaches a pixel above the line. A line out of sight is drawn when it comes in,
    // without making the view lay its rows out.
    const QRect line(0, RowTop(node) - 1, Host->viewport()->width(), kLineHeight + 2);
    if (line.intersects(Host->viewport()->rect())) Host->viewport()->update(line);
}

void TTreeEx::PaintNode(QPainter& painter, const QStyleOptionViewItem& option, const TTreeExNode* node) const
{
    if (!Host || !node) return;
    painter.save();
    const auto restore = qScopeGuard([&painter] { painter.restore(); });
    painter.setFont(CaptionFont());
    QStyle* style = Host->style();
    // Away from the keyboard, the selection takes the palette's inactive colours.
    const bool focused = Host->hasFocus();
    QPalette palette = Host->palette();
    palette.setCurrentColorGroup(focused && Host->isActiveWindow() ? QPalette::Active : QPalette::Inactive);
    QRect item = option.rect;
    item.setWidth(std::max(item.width(), LineWidth(node)));
    if (option.direction == Qt::RightToLeft) item.moveRight(option.rect.right());
    const auto part = [&](TPart which) { return PartIn(node, which, item, option.direction); };
    if (const QRect box = part(TPart::Expander); !box.isNull()) {
        const bool over = node == mHover && mHoverPart == TPart::Expander;
        const int index = (node->mExpanded ? 2 : 0) + (over ? 1 : 0);
        if (index < ArrowImages->Pictures.size()) {
            const QPixmap& arrow = ArrowImages->Pictures.at(index);
            // A closed node's arrow points the way its line reads.
            painter.drawPixmap(box.topLeft(), option.direction == Qt::RightToLeft
                                                  ? arrow.transformed(QTransform::fromScale(-1, 1))
                                                  : arrow);
        }
    }
    if (NodeImages && node->Kind >= 0 && node->Kind < NodeImages->Pictures.size())
        painter.drawPixmap(part(TPart::Icon).topLeft(), NodeImages->Pictures.at(node->Kind));
    if (const QRect box = part(TPart::CheckBox); !box.isNull()) {
        QStyleOptionButton button;
        button.initFrom(Host);
        const int side = std::min({box.width(), box.height(), style->pixelMetric(QStyle::PM_IndicatorWidth)});
        button.rect = QRect(box.left() + (box.width() - side) / 2, box.top() + (box.height() - side) / 2, side, side);
        button.state &= ~(QStyle::State_On | QStyle::State_Off | QStyle::State_NoChange | QStyle::State_MouseOver |
                          QStyle::State_HasFocus);
        button.state |= node->mCheck == tecChecked  ? QStyle::State_On
                        : node->mCheck == tecGrayed ? QStyle::State_NoChange
                                                    : QStyle::State_Off;
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &button, &painter, Host);
    }
    const QRect caption = part(TPart::Caption);
    const TCaptionLook look = CaptionLook(palette, node == SelectedNode, ShowsRollover(node));
    if (look.Filled) painter.fillRect(caption, look.Back);
    painter.setPen(look.Font);
    painter.drawText(caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, CaptionText(node->mCaption));
    // Where the keys act: round the caption, clear of the box.
    if (focused && node == SelectedNode) DrawFocusFrame(painter, *Host, caption.adjusted(-2, -1, 1, 0));
}

void TTreeEx::SetHover(TTreeExNode* node, TPart part)
{
    if (node == mHover && part == mHoverPart) return;
    TTreeExNode* was = mHover;
    // The selected caption left by the pointer takes the plain selected colours.
    if (was && was == SelectedNode && mHoverPart == TPart::Caption && !(node == was && part == TPart::Caption))
        mSelectedRollover = false;
    if (node && node == SelectedNode && part == TPart::Caption) mSelectedRollover = true;
    mHover = node;
    mHoverPart = part;
    if (was) RepaintRow(was);
    if (node && node != was) RepaintRow(node);
}

void TTreeEx::FollowPointer()
{
    // The lines moved under a pointer that stayed: what it is over now.
    QWidget* canvas = GetCanvas();
    if (canvas && canvas->underMouse()) MouseMove(canvas->mapFromGlobal(QCursor::pos()));
    else SetHover(nullptr, TPart::None);
}

void TTreeEx::MouseMove(const QPoint& at)
{
    TTreeExNode* node = NodeAt(at);
    SetHover(node, PartAt(node, at));
}

void TTreeEx::MousePress(const QPoint& at, Qt::MouseButton button)
{
    TTreeExNode* node = NodeAt(at);
    const TPart part = PartAt(node, at);
    // A press on the tree outside any node: no folder is selected any more.
    if (part == TPart::None) {
        mPressed = nullptr;
        mPressedPart = TPart::None;
        ClearSelection();
        return;
    }
    mPressed = button == Qt::LeftButton ? node : nullptr;
    mPressedPart = button == Qt::LeftButton ? part : TPart::None;
}

void TTreeEx::MouseRelease(const QPoint& at, Qt::MouseButton button)
{
    TTreeExNode* pressed = mPressed;
    const TPart part = mPressedPart;
    mPressed = nullptr;
    mPressedPart = TPart::None;
    if (button != Qt::LeftButton || !pressed) return;
    // A click is a press and a release over the same part.
    TTreeExNode* node = NodeAt(at);
    if (node != pressed || PartAt(node, at) != part) return;
    switch (part) {
    case TPart::Expander: node->Toggle(); break;
    case TPart::CheckBox: node->ClickCheckBox(); break;
    case TPart::Icon:
    case TPart::Caption: node->Select(); break;
    case TPart::None: break;
    }
}

void TTreeEx::MouseDoubleClick(const QPoint& at, Qt::MouseButton button)
{
    TTreeExNode* node = NodeAt(at);
    const TPart part = PartAt(node, at);
    if (button != Qt::LeftButton || (part != TPart::Icon && part != TPart::Caption)) {
        // The expander and the box take the second click of a double click as a click of its own.
        MousePress(at, button);
        return;
    }
    mPressed = nullptr;
    mPressedPart = TPart::None;
    if (part == TPart::Caption) {
        mActing = node;
        node->Select();
        // Selecting reports to the owner, who may have freed the node.
        if (mActing != node) return;
        mActing = nullptr;
    }
    if (node->Expandable) node->Toggle();
}

void TTreeEx::ContextMenu(const QPoint& at, const QPoint& globalAt)
{
    TTreeExNode* node = NodeAt(at);
    const TPart part = PartAt(node, at);
    // The expander and the space between nodes are the tree's.
    if (part == TPart::Icon || part == TPart::CheckBox || part == TPart::Caption) ShowNodeMenu(node, globalAt);
    else PopupMenu->popup(globalAt);
}

void TTreeEx::ShowNodeMenu(TTreeExNode* node, const QPoint& globalAt)
{
    node->PreparePopupMenu().Menu->popup(globalAt);
}

void TTreeEx::EnsureVisible(const TTreeExNode* node)
{
    if (!Host || !node || !HasRow(node)) return;
    QScrollBar* vert = Host->verticalScrollBar();
    const QRect visible = Host->viewport()->rect();
    // Rows first, by the line's place among the shown lines: the view need not lay them out.
    const int top = RowTop(node);
    if (kLineHeight > visible.height()) vert->setValue(vert->value() + top + kLineHeight / 2 - visible.height() / 2);
    else if (top + kLineHeight > visible.bottom() + 1) vert->setValue(vert->value() + top + kLineHeight - visible.height());
    else if (top < 0) vert->setValue(vert->value() + top);
    // The line from its expander to its caption's end; too wide for the view, its start (the
    // box to tick) comes in sight, as in any tree view.
    const QRect line = LineSpan(node);
    if (line.isNull()) return;
    const bool mirrored = Mirrored();
    int shift = 0; // how far the lines are to move right
    if (line.width() > visible.width()) shift = mirrored ? visible.right() - line.right() : visible.left() - line.left();
    else if (line.right() > visible.right()) shift = visible.right() - line.right();
    else if (line.left() < visible.left()) shift = visible.left() - line.left();
    // A mirrored scroll bar counts from the right.
    if (shift != 0) {
        QScrollBar* horz = Host->horizontalScrollBar();
        horz->setValue(horz->value() + (mirrored ? shift : -shift));
    }
}

void TTreeEx::ApplyColours()
{
    // A theme may change the font as well: the captions are measured again.
    std::vector<TTreeExNode*> pending;
    if (Root) pending.push_back(Root);
    while (!pending.empty()) {
        TTreeExNode* node = pending.back();
        pending.pop_back();
        node->mCaptionWidth = -1;
        pending.insert(pending.end(), node->Children.begin(), node->Children.end());
    }
    mMetrics.reset();
    mSelectedRollover = SelectedNode != nullptr;
    // The widths measured for the column go too.
    if (Host) Host->doItemsLayout();
    UpdateScrollRange();
}

void TTreeEx::ClearSelection()
{
    TTreeExNode* previous = SelectedNode;
    if (!previous) return;
    SelectedNode = nullptr;
    mSelectedRollover = false;
    RepaintRow(previous);
    ShowSelected();
    Send(previous, TreeExNodeDeselected);
}

namespace {

void CollectChecked(const TTreeExNode* node, QStringList& paths)
{
    const TTreeExCheck state = node->GetCheckState();
    if (state == tecUnchecked) return;
    // A ticked folder stands for its own files as well as its sub-folders: its own path.
    // Nodes that are no folder (a list, the network, a device list, the libraries) give
    // their children's; a library folder, a path root of its own, is a folder.
    const bool container = node->Name.isEmpty() || node->Kind == tenNetwork || node->Kind == tenServer ||
                           node->Kind == tenDevicesPortable || node->Kind == tenLibraries;
    if (state == tecChecked && !container) {
        paths.append(node->GetPath());
        return;
    }
    for (const TTreeExNode* child : node->Children) CollectChecked(child, paths);
}

} // namespace

void TTreeEx::GetCheckedPaths(QStringList& paths) const
{
    if (!Root) return;
    CollectChecked(Root, paths);
    RemoveNestedPaths(paths);
}

void TTreeEx::RemoveNestedPaths(QStringList& paths)
{
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (paths[i].isEmpty()) continue;
        for (qsizetype j = i + 1; j < paths.size(); ++j) {
            if (paths[j].isEmpty()) continue;
            // Exact comparison: on Linux "/a" and "/A" are two folders.
            const int relation = PathRelation(paths[j], paths[i]);
            if (relation == 3 || relation == -1) { // i equals j or lies inside it
                paths[i].clear();
                break;
            }
            if (relation == 1) paths[j].clear(); // j lies inside i
        }
    }
    paths.removeAll(QString());
}

namespace {

TTreeExNodeKey KeyOf(const TTreeExNode* node)
{
    TTreeExNodeKey key{node->Kind, node->Name, node->Extra, QString()};
    if (key.Name.isEmpty() && key.Extra.isEmpty()) key.Caption = node->GetCaption();
    return key;
}

bool HasKey(const TTreeExNode* node, const TTreeExNodeKey& key)
{
    return node->Kind == key.Kind && node->Name == key.Name && node->Extra == key.Extra &&
           (!key.Name.isEmpty() || !key.Extra.isEmpty() || node->GetCaption() == key.Caption);
}

TTreeExTrail TrailOf(const TTreeExNode* node)
{
    TTreeExTrail trail;
    for (; node; node = node->Parent) trail.push_back(KeyOf(node));
    std::reverse(trail.begin(), trail.end());
    return trail;
}

void SaveNode(const TTreeExNode* node, TTreeExTrail& trail, bool underTick, TTreeExState& state)
{
    trail.push_back(KeyOf(node));
    const bool ticked = node->GetCheckState() == tecChecked;
    if (ticked && !underTick) state.Ticked.push_back(trail);
    if (node->IsExpanded() && node->Parent) state.Open.push_back(trail);
    for (const TTreeExNode* child : node->Children) {
        // A closed, unticked child without children of its own leaves nothing to keep: the rows
        // of a big folder are passed over.
        if (child->Children.empty() && !child->IsExpanded() && child->GetCheckState() != tecChecked) continue;
        SaveNode(child, trail, underTick || ticked, state);
    }
    trail.pop_back();
}

} // namespace

TTreeExState TTreeEx::SaveState() const
{
    TTreeExState state;
    TTreeExTrail trail;
    if (Root) SaveNode(Root, trail, false, state);
    const TTreeExNode* top = SelectedNode;
    while (top && top->Parent) top = top->Parent;
    // The selection is program-wide: only a node of this tree is kept.
    if (top && top == Root) state.Selected = TrailOf(SelectedNode);
    if (Host) {
        state.Left = Host->horizontalScrollBar()->value();
        state.Top = Host->verticalScrollBar()->value();
        // The view comes back by the node on its top line: a rebuilt tree may have lines more
        // or fewer above it.
        BuildRows();
        if (!mRows.empty()) {
            const int row = std::clamp(state.Top / kLineHeight, 0, int(mRows.size()) - 1);
            state.TopRow = TrailOf(mRows[size_t(row)]);
            state.TopRowOffset = state.Top - row * kLineHeight;
        }
    }
    return state;
}

TTreeExNode* TTreeEx::FindTrail(const TTreeExTrail& trail, TTrailMemo* memo)
{
    if (!Root || trail.empty()) return nullptr;
    // Trails follow one another through the same ancestors: those found for the last trail
    // are taken again as far as the two agree.
    size_t level = 0;
    TTreeExNode* node = nullptr;
    if (memo && memo->Trail) {
        const TTreeExTrail& last = *memo->Trail;
        const size_t most = std::min({last.size(), trail.size() - 1, memo->Nodes.size()});
        while (level < most && last[level] == trail[level]) ++level;
        if (level > 0) node = memo->Nodes[level - 1];
    }
    if (!node) {
        if (!HasKey(Root, trail.front())) return nullptr;
        node = Root;
        level = 1;
    }
    if (memo) {
        memo->Trail = &trail;
        memo->Nodes.resize(level);
        memo->Nodes.back() = node;
    }
    for (; level < trail.size(); ++level) {
        // A closed node whose children were freed or never listed: list them, still closed.
        if (node->Children.empty() && node->Expandable) Send(node, TreeExFillChildren);
        const TTreeExNodeKey& key = trail[level];
        TTreeExNode* found = nullptr;
        if (!key.Name.isEmpty() && !node->mDuplicateNames) {
            TTreeExNode* child = node->FindChild(key.Name);
            if (child && HasKey(child, key)) found = child;
        } else {
            // Nameless nodes (the roots, shares) and twins are few: looked for one by one.
            const auto at = std::find_if(node->Children.begin(), node->Children.end(),
                                         [&](const TTreeExNode* child) { return HasKey(child, key); });
            if (at != node->Children.end()) found = *at;
        }
        if (!found) {
            if (memo) memo->Trail = nullptr;
            return nullptr;
        }
        node = found;
        if (memo) memo->Nodes.push_back(node);
    }
    return node;
}

TTreeExState TTreeEx::RestoreState(const TTreeExState& state, bool keepView)
{
    TTreeExState missed;
    ++mListingAtOnce;
    const auto atOnce = qScopeGuard([this] { --mListingAtOnce; });
    {
        // Opening each branch would lay the tree out again for each: once, at the end.
        const bool was = mRestoring;
        mRestoring = true;
        for (const TTreeExTrail& trail : state.Open) {
            TTreeExNode* node = FindTrail(trail);
            if (!node) missed.Open.push_back(trail);
            else if (!node->IsExpanded()) node->Toggle();
        }
        // Nothing is freed while the ticks are given: the ancestors found stay.
        TTrailMemo memo;
        for (const TTreeExTrail& trail : state.Ticked) {
            TTreeExNode* node = FindTrail(trail, &memo);
            if (!node) missed.Ticked.push_back(trail);
            if (!node || node->NoCheckBox) continue;
            node->SetDescendantsState(tecChecked);
            node->SetCheckUp(tecChecked);
        }
        mRestoring = was;
    }
    UpdateScrollRange();
    if (!state.Selected.empty()) {
        TTreeExNode* node = FindTrail(state.Selected);
        if (!node) missed.Selected = state.Selected;
        else if (node->IsShown()) node->Select();
    }
    // The selection's owner may have laid the tree out again: scroll once it is final.
    if (Host && !keepView) {
        // The scroll bars' ranges are the laid-out view's.
        Host->LayOutNow();
        Host->horizontalScrollBar()->setValue(state.Left);
        const TTreeExNode* top = state.TopRow.empty() ? nullptr : FindTrail(state.TopRow);
        Host->verticalScrollBar()->setValue(top && HasRow(top) ? int(top->mRow) * kLineHeight + state.TopRowOffset
                                                               : state.Top);
    }
    return missed;
}

TTreeExTrail TTreeEx::TrailOfNode(const TTreeExNode* node)
{
    return TrailOf(node);
}

void TTreeEx::UpdateCaptions()
{
    if (miTreeRefresh) miTreeRefresh->setText(TLang::GetText(textid::kRefresh) + QStringLiteral("  [F5]"));
}

bool TTreeEx::KeyPress(int key)
{
    // Right to left a closed folder's arrow points left: Left opens and Right closes, as in Qt's
    // own tree view.
    if (Mirrored() && (key == Qt::Key_Left || key == Qt::Key_Right))
        key = key == Qt::Key_Left ? Qt::Key_Right : Qt::Key_Left;
    const std::vector<TTreeExNode*>& shown = ShownNodes();
    if (shown.empty()) return false;
    TTreeExNode* node = SelectedNode;
    const auto go = [this](TTreeExNode* target) {
        target->Select();
        // Selecting reports to the owner, who may have rebuilt the tree.
        if (SelectedNode == target) EnsureVisible(target);
        return true;
    };
    if (!HasRow(node)) {
        // Nothing selected yet: the first key only picks the top node.
        switch (key) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Home:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown: return go(shown.front());
        case Qt::Key_End: return go(shown.back());
        default: return false;
        }
    }
    // A page: the whole lines the view shows, less one kept in sight.
    const int page = std::max(1, (Host ? Host->viewport()->height() / kLineHeight : 1) - 1);
    const std::ptrdiff_t index = std::ptrdiff_t(node->mRow);
    const std::ptrdiff_t last = std::ptrdiff_t(shown.size()) - 1;
    switch (key) {
    case Qt::Key_Home: return go(shown.front());
    case Qt::Key_End: return go(shown.back());
    case Qt::Key_PageUp: return go(shown[size_t(std::max<std::ptrdiff_t>(0, index - page))]);
    case Qt::Key_PageDown: return go(shown[size_t(std::min(last, index + page))]);
    case Qt::Key_Up: return index == 0 ? true : go(shown[size_t(index - 1)]);
    case Qt::Key_Down: return index == last ? true : go(shown[size_t(index + 1)]);
    // A folder listed without sub-folders has nothing to open or close: it is a leaf to the keys.
    case Qt::Key_Right:
        if (node->ShowsExpander() && !node->IsExpanded()) node->Toggle();
        else if (node->IsExpanded() && !node->Children.empty() && node->Children.front()->IsShown())
            go(node->Children.front());
        return true;
    case Qt::Key_Left:
        if (node->ShowsExpander() && node->IsExpanded()) node->Toggle();
        else if (node->Parent && node->Parent->IsShown()) go(node->Parent);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (node->ShowsExpander()) node->Toggle();
        return true;
    case Qt::Key_Space:
        if (!node->NoCheckBox) node->ClickCheckBox(); // as a click does, with its descendants and ancestors
        return true;
    default: return false;
    }
}
