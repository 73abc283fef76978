#include "sources/forms/TreeEx.h"

#include "foundation/Lang.h"
#include "foundation/LibGenPath.h"
#include "foundation/TextIds.h"
#include "foundation/forms/LibGenWindow.h"
#include "foundation/LibGenShell.h"
#include "platform/FileName.h"
#include "sources/PrepareGroupPool.h"
#include "sources/forms/TreeExWidgets.h"

#include <QKeyEvent>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>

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

constexpr int kCheckBoxWidth = 15;
constexpr int kCaptionPointSize = 10;

// While a row's control runs a handler, the owner may free that very row (a refresh from its
// menu, say): its controls then go after the handler instead of under it.
int gHandlerDepth = 0;

// A handler of a row's control: runs only while the node lives.
template <class F>
std::function<void()> Guarded(const std::shared_ptr<bool>& alive, F f)
{
    return [weak = std::weak_ptr<bool>(alive), f] {
        const std::shared_ptr<bool> live = weak.lock();
        if (!live || !*live) return;
        struct TDepth {
            TDepth() { ++gHandlerDepth; }
            ~TDepth() { --gHandlerDepth; }
        } depth;
        f();
    };
}

void FreeControl(QObject* control)
{
    if (!control) return;
    if (gHandlerDepth > 0) {
        if (auto* widget = qobject_cast<QWidget*>(control)) widget->hide();
        control->deleteLater();
    } else {
        delete control;
    }
}

void PopupOn(QWidget* widget, QMenu* menu)
{
    widget->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(widget, &QWidget::customContextMenuRequested, menu,
                     [widget, menu](const QPoint& pos) { menu->popup(widget->mapToGlobal(pos)); });
}

// One pair of theme colours; a pair of equal colours is no theme at all.
void SetLabelColours(QLabel* label, TColor font, TColor back, bool selected, std::optional<bool> transparent)
{
    QPalette palette; // the application's, so no earlier theme colour stays behind
    if (font != back) {
        palette.setColor(QPalette::WindowText, ColorToQColor(font));
        palette.setColor(QPalette::Window, ColorToQColor(back));
    } else if (selected) {
        palette.setColor(QPalette::WindowText, palette.color(QPalette::HighlightedText));
        palette.setColor(QPalette::Window, palette.color(QPalette::Highlight));
    }
    label->setPalette(palette);
    if (transparent) label->setAutoFillBackground(!*transparent);
}

bool IsDirectory(const QString& path)
{
    struct stat st {};
    return !path.isEmpty() && stat(FileNameToBytes(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Hands the host's key presses to the tree before the scroll area scrolls with them.
class TKeyFilter final : public QObject {
public:
    TKeyFilter(QObject* target, std::function<bool(int)> onKey) : QObject(target), mOnKey(std::move(onKey))
    {
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        return key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier ? mOnKey(key->key())
                                                                                             : false;
    }

private:
    std::function<bool(int)> mOnKey;
};

// Runs a call each time the watched control changes size.
class TResizeWatch final : public QObject {
public:
    TResizeWatch(QObject* target, std::function<void()> onResize) : QObject(target), mOnResize(std::move(onResize))
    {
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize) mOnResize();
        return false;
    }

private:
    std::function<void()> mOnResize;
};

} // namespace

// ---- Node ----

TTreeExNode::TTreeExNode(TTreeEx* tree, TTreeExNode* parent, int32_t kind, const QString& name, const QString& extra,
                         const TTreeExNodeOptions& options)
    : Tree(tree), Parent(parent), Name(name), Extra(extra), Kind(kind), PathRoot(options.PathRoot),
      Expandable(options.Expandable), NotifySelect(options.NotifySelect), FreeOnCollapse(options.FreeOnCollapse),
      NoCheckBox(options.NoCheckBox), mAlive(std::make_shared<bool>(true))
{
    Expander = new TImageExpand(Tree->ArrowImages);
    Expander->OnClick = Guarded(mAlive, [this] { Toggle(); });

    Icon = new TTreeExPicture();
    if (const TImageList* images = Tree->NodeImages) {
        Icon->setFixedSize(images->Width, images->Height);
        if (Kind >= 0 && Kind < images->Pictures.size()) Icon->setPixmap(images->Pictures.at(Kind));
    }
    Icon->OnClick = Guarded(mAlive, [this] { Select(); });
    Icon->OnDblClick = Guarded(mAlive, [this] {
        if (Expandable) Toggle();
    });
    NodePopupOn(Icon);

    CheckBox = new TTreeExCheckBox();
    CheckBox->setFixedWidth(kCheckBoxWidth);
    // The tree takes the keys; a focused box would eat Space and the arrows.
    CheckBox->setFocusPolicy(Qt::NoFocus);
    CheckBox->setCheckState(Parent && Parent->GetCheckState() == tecChecked ? Qt::Checked : Qt::Unchecked);
    CheckBox->OnMouseUp = Guarded(mAlive, [this] { CheckBoxMouseUp(); });
    NodePopupOn(CheckBox);

    CaptionLabel = new TImageLabel();
    QFont font = CaptionLabel->font();
    font.setPointSize(kCaptionPointSize);
    CaptionLabel->setFont(font);
    CaptionLabel->OnClick = Guarded(mAlive, [this] { Select(); });
    CaptionLabel->OnDblClick = Guarded(mAlive, [this, alive = std::weak_ptr<bool>(mAlive)] {
        Select();
        // Selecting reports to the owner, who may have freed the node.
        const auto live = alive.lock();
        if (live && *live && Expandable) Toggle();
    });
    CaptionLabel->OnEnter = Guarded(mAlive, [this] { ApplyColours(TTreeEx::SelectedNode == this, true); });
    CaptionLabel->OnLeave = Guarded(mAlive, [this] { ApplyColours(TTreeEx::SelectedNode == this, false); });
    NodePopupOn(CaptionLabel);
    ApplyColours(false, false);
}

TTreeExNode::~TTreeExNode()
{
    TTreeEx::Send(this, TreeExNodeFreed);
    *mAlive = false;
    if (mPlaced) std::erase(Tree->mPlaced, this);
    // The rows of the last layout may hold it: none are placed again before the next layout.
    Tree->mRows.clear();
    for (QObject* control : std::initializer_list<QObject*>{Expander, Icon, CheckBox, CaptionLabel, PopupMenu})
        FreeControl(control);
    if (TTreeEx::SelectedNode == this) TTreeEx::SelectedNode = nullptr;
    if (Tree->Root == this) Tree->Root = nullptr;
    if (Parent) Parent->RemoveChild(this);
    // Cleared first, so a child does not take itself out of the list being walked.
    std::vector<TTreeExNode*> children;
    children.swap(Children);
    for (TTreeExNode* child : children) {
        child->Parent = nullptr;
        delete child;
    }
}

QMenu* TTreeExNode::GetPopupMenu()
{
    // Made when first asked for: a folder of thousands would make thousands of menus.
    if (!PopupMenu) {
        PopupMenu = new QMenu();
        QObject::connect(PopupMenu, &QMenu::aboutToShow, PopupMenu, Guarded(mAlive, [this] { PreparePopupMenu(); }));
    }
    return PopupMenu;
}

void TTreeExNode::NodePopupOn(QWidget* control)
{
    control->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(control, &QWidget::customContextMenuRequested, control,
                     [this, control, alive = std::weak_ptr<bool>(mAlive)](const QPoint& pos) {
                         const auto live = alive.lock();
                         if (live && *live) GetPopupMenu()->popup(control->mapToGlobal(pos));
                     });
}

void TTreeExNode::Free()
{
    delete this;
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
    CaptionLabel->setText(QLatin1Char(' ') + caption + QLatin1Char(' '));
    CaptionLabel->adjustSize();
}

TTreeExNode* TTreeExNode::GetChild(int32_t index) const
{
    if (index < 0 || index >= GetChildCount()) return nullptr;
    return Children[static_cast<size_t>(index)];
}

TTreeExNode* TTreeExNode::FindChild(const QString& name) const
{
    for (TTreeExNode* child : Children)
        if (child->Name == name) return child;
    return nullptr;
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

bool TTreeExNode::IsExpanded() const
{
    return Expander && Expander->IsExpanded();
}

TTreeExCheck TTreeExNode::GetCheckState() const
{
    switch (CheckBox->checkState()) {
    case Qt::Checked: return tecChecked;
    case Qt::PartiallyChecked: return tecGrayed;
    default: return tecUnchecked;
    }
}

void TTreeExNode::SetCheckState(TTreeExCheck state)
{
    CheckBox->setCheckState(state == tecChecked ? Qt::Checked : state == tecGrayed ? Qt::PartiallyChecked : Qt::Unchecked);
}

void TTreeExNode::SetDescendantsState(TTreeExCheck state)
{
    for (TTreeExNode* child : Children) {
        child->SetCheckState(state);
        child->SetDescendantsState(state);
    }
}

void TTreeExNode::RecomputeUpFrom()
{
    for (TTreeExNode* node = this; node; node = node->Parent) {
        if (node->Children.empty()) {
            // Nothing below to decide: a node keeps its own tick. Grayed would claim ticked
            // descendants that no longer exist.
            if (node->GetCheckState() == tecGrayed) node->SetCheckState(tecUnchecked);
            continue;
        }
        bool allChecked = true;
        bool allUnchecked = true;
        for (const TTreeExNode* child : node->Children) {
            const TTreeExCheck state = child->GetCheckState();
            allChecked = allChecked && state == tecChecked;
            allUnchecked = allUnchecked && state == tecUnchecked;
        }
        node->SetCheckState(allChecked ? tecChecked : allUnchecked ? tecUnchecked : tecGrayed);
    }
}

void TTreeExNode::CheckBoxMouseUp()
{
    const TTreeExCheck state = GetCheckState();
    if (state != tecGrayed) SetDescendantsState(state);
    if (Parent) Parent->RecomputeUpFrom();
}

void TTreeExNode::RemoveChild(TTreeExNode* child)
{
    const auto it = std::find(Children.begin(), Children.end(), child);
    if (it == Children.end()) return;
    Children.erase(it);
    RecomputeUpFrom();
}

bool TTreeExNode::MayFreeChildren() const
{
    if (!TTreeEx::FreeCollapsedChildren || !FreeOnCollapse) return false;
    return std::all_of(Children.begin(), Children.end(), [](const TTreeExNode* child) {
        return child != TTreeEx::SelectedNode && child->Children.empty() && child->GetCheckState() == tecUnchecked;
    });
}

void TTreeExNode::FreeChildren()
{
    // Taken out together, and the ticks above worked out once: one at a time, each would walk
    // the siblings left.
    std::vector<TTreeExNode*> children;
    children.swap(Children);
    for (TTreeExNode* child : children) {
        child->Parent = nullptr;
        delete child;
    }
    RecomputeUpFrom();
}

void TTreeExNode::Toggle()
{
    Expander->Expanded = !Expander->Expanded;
    Expander->ChoosePicture();
    const bool expanded = Expander->Expanded;
    if (!expanded && MayFreeChildren()) {
        TTreeEx::Send(this, TreeExChildrenFreed);
        FreeChildren();
    }
    for (TTreeExNode* child : Children) child->SetShown(expanded);
    if (!Children.empty()) TTreeEx::Send(this, TreeExLayoutChanged);
    else TTreeEx::Send(this, expanded ? TreeExFillChildren : TreeExLayoutChanged);
}

void TTreeExNode::SetShown(bool shown)
{
    mShown = shown;
    if (!shown) Place(false);
}

int TTreeExNode::CaptionLeft() const
{
    const int iconLeft = mRowLeft + Expander->width() + 2;
    const int checkLeft = iconLeft + Icon->width() + 7;
    return checkLeft + CheckBox->width() + 2;
}

void TTreeExNode::Place(bool placed)
{
    QWidget* host = placed ? Tree->Content() : nullptr;
    if (placed && !host) return;
    const std::initializer_list<QWidget*> controls{Expander, Icon, CheckBox, CaptionLabel};
    if (placed != mPlaced) {
        mPlaced = placed;
        if (placed) Tree->mPlaced.push_back(this);
        else std::erase(Tree->mPlaced, this);
        for (QWidget* control : controls) control->setParent(host); // without a parent a control is hidden
    }
    if (!placed) return;
    Expander->move(mRowLeft, mRowTop);
    Expander->ChoosePicture();
    const int iconLeft = mRowLeft + Expander->width() + 2;
    Icon->move(iconLeft, mRowTop);
    CheckBox->move(iconLeft + Icon->width() + 7, mRowTop - 1);
    CaptionLabel->move(CaptionLeft(), mRowTop);
    for (QWidget* control : controls)
        control->setVisible((control != Expander || Expandable) && (control != CheckBox || !NoCheckBox));
}

void TTreeExNode::ApplyColours(bool selected, bool rollover)
{
    if (selected && rollover)
        SetLabelColours(CaptionLabel, ColorTreeExCaptionRolloverSelectedFont, ColorTreeExCaptionRolloverSelectedBack,
                        true, false);
    else if (selected)
        SetLabelColours(CaptionLabel, ColorTreeExCaptionSelectedFont, ColorTreeExCaptionSelectedBack, true, std::nullopt);
    else if (rollover)
        SetLabelColours(CaptionLabel, ColorTreeExCaptionRolloverFont, ColorTreeExCaptionRolloverBack, false, std::nullopt);
    else
        SetLabelColours(CaptionLabel, ColorTreeExCaptionFont, ColorTreeExCaptionBack, false, true);
}

void TTreeExNode::Select()
{
    if (TTreeEx::SelectedNode == this) return;
    Tree->ClearSelection();
    TTreeEx::SelectedNode = this;
    ApplyColours(true, true);
    if (NotifySelect) TTreeEx::Send(this, TreeExNodeSelected);
}

void TTreeExNode::PreparePopupMenu()
{
    GetPopupMenu();
    if (!miExplorer) {
        miExplorer = PopupMenu->addAction(QString());
        QObject::connect(miExplorer, &QAction::triggered, PopupMenu, Guarded(mAlive, [this] { OpenExplorer(); }));
        miAddFiles = PopupMenu->addAction(QString());
        QObject::connect(miAddFiles, &QAction::triggered, PopupMenu,
                         Guarded(mAlive, [this] { TTreeEx::Send(this, TreeExAddFiles); }));
        miClearList = PopupMenu->addAction(QString());
        QObject::connect(miClearList, &QAction::triggered, PopupMenu,
                         Guarded(mAlive, [this] { TTreeEx::Send(this, TreeExClearList); }));
        miSeparator = PopupMenu->addSeparator();
        miRefresh = PopupMenu->addAction(QString());
        QObject::connect(miRefresh, &QAction::triggered, PopupMenu,
                         Guarded(mAlive, [this] { TTreeEx::Send(this, TreeExRefresh); }));
    }
    miExplorer->setText(TLang::GetText(textid::kShowInFileManager));
    miAddFiles->setText(TLang::GetText(textid::kAddFiles) + QChar(0x2026));
    miClearList->setText(TLang::GetText(textid::kClearList));
    miRefresh->setText(TLang::GetText(textid::kRefresh) + QStringLiteral("  [F5]"));

    static constexpr int32_t kNoExplorer[] = {tenComputer, tenNetwork, tenServer, tenDevicesPortable,
                                              tenLibraries, tenDevice, tenSearchFiles};
    const bool explorer = std::find(std::begin(kNoExplorer), std::end(kNoExplorer), Kind) == std::end(kNoExplorer);
    const bool list = Kind == tenSearchFiles;
    miExplorer->setVisible(explorer);
    miAddFiles->setVisible(list);
    miClearList->setVisible(list);
    miSeparator->setVisible(explorer || list);
    miRefresh->setVisible(true);
}

void TTreeExNode::OpenExplorer()
{
    const QString path = GetPath();
    if (!IsDirectory(path)) return;
    // Without a file manager on the bus, the desktop's handler of folders opens it.
    ShowInFileManagerOrTell(path, path);
}

// ---- Tree ----

TTreeEx::TTreeEx(TTreeExCallback onEvent, QScrollArea* host, const TImageList* arrowImages,
                 const TImageList* nodeImages)
    : Host(host), ArrowImages(arrowImages), NodeImages(nodeImages), mOnEvent(std::move(onEvent))
{
    OnEvent = mOnEvent;
    SelectedNode = nullptr;
    HideRoot = false;
    FreeCollapsedChildren = false;
    if (Host) {
        if (!Host->widget()) Host->setWidget(new QWidget());
        Host->setWidgetResizable(false);
        Host->widget()->resize(0, 0);
    }
    PopupMenu = new QMenu();
    miTreeRefresh = PopupMenu->addAction(QString());
    QObject::connect(miTreeRefresh, &QAction::triggered, PopupMenu, [] { Send(nullptr, TreeExRefresh); });
    UpdateCaptions();
    if (Host) {
        PopupOn(Host->viewport(), PopupMenu);
        PopupOn(Host->widget(), PopupMenu);
        // A click anywhere in the tree gives it the focus, so the keys work after a click.
        Host->setFocusPolicy(Qt::StrongFocus);
        mKeys = new TKeyFilter(Host, [this](int key) { return KeyPress(key); });
        mView = new TResizeWatch(Host->viewport(), [this] { PlaceRows(); });
        QObject::connect(Host->verticalScrollBar(), &QScrollBar::valueChanged, mView, [this] { PlaceRows(); });
    }
}

TTreeEx::~TTreeEx()
{
    delete mKeys;
    delete mView;
    Clear();
    FreeControl(PopupMenu); // its item goes with it
    OnEvent = nullptr;
}

void TTreeEx::Send(TTreeExNode* node, int32_t event)
{
    // A copy: the handler may replace the callback.
    const TTreeExCallback handler = OnEvent;
    if (handler) handler(node, event);
}

QWidget* TTreeEx::Content() const
{
    return Host ? Host->widget() : nullptr;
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
    node->SetCaption(caption);
    node->SetShown(!parent && !HideRoot);
    if (!parent) {
        Root = node;
        node->Expander->Expanded = true;
        node->Expander->ChoosePicture();
        return node;
    }
    auto at = parent->Children.end();
    if (flags.Sorted) {
        const QString key = caption.toLower();
        at = std::find_if(parent->Children.begin(), parent->Children.end(),
                          [&](const TTreeExNode* sibling) { return sibling->GetCaption().toLower() > key; });
    }
    parent->Children.insert(at, node);
    return node;
}

void TTreeEx::Clear()
{
    LockRedraw(Host);
    delete Root; // sets Root to null
    mRows.clear();
    UnlockRedraw(Host);
    if (Host) {
        Host->horizontalScrollBar()->setValue(0);
        Host->verticalScrollBar()->setValue(0);
    }
    SetRanges(0, 0);
}

void TTreeEx::SetRanges(int horz, int vert)
{
    mHorzRange = horz;
    mVertRange = vert;
    if (QWidget* content = Content()) content->resize(horz, vert);
}

void TTreeEx::UpdateScrollRange()
{
    LockRedraw(Host);
    int lines = 0;
    int widest = 0;
    mRows.clear();
    if (Root) {
        int top = kMargin;
        LayoutNode(Root, kMargin, top, lines, widest);
    }
    SetRanges(widest, kLineHeight * lines + kMargin);
    PlaceRows();
    UnlockRedraw(Host);
}

void TTreeEx::LayoutNode(TTreeExNode* node, int left, int& top, int& lines, int& widest)
{
    bool shown;
    if (node == Root) shown = !HideRoot;
    else if (node->Parent != Root && !node->Parent->IsShown()) shown = false;
    else shown = node->Parent->IsExpanded();
    node->SetShown(shown);

    int childLeft = left;
    if (shown) {
        ++lines;
        // Only the rows in the view get their controls placed (PlaceRows).
        node->mRowLeft = left;
        node->mRowTop = top;
        node->mRow = mRows.size();
        mRows.push_back(node);
        widest = std::max(widest, node->CaptionLeft() + node->CaptionLabel->width());
        top += kLineHeight;
        childLeft = left + kIndent;
    }
    for (TTreeExNode* child : node->Children) LayoutNode(child, childLeft, top, lines, widest);
}

void TTreeEx::PlaceRows()
{
    if (!Content()) return;
    // Rows follow one another from the top margin, a line each.
    size_t first = 0;
    size_t end = 0;
    if (!mRows.empty()) {
        const int top = Host->verticalScrollBar()->value();
        const int bottom = top + Host->viewport()->height();
        first = size_t(std::max(0, (top - kMargin) / kLineHeight));
        end = std::min(mRows.size(), size_t(std::max(0, (bottom - kMargin) / kLineHeight + 1)));
    }
    std::vector<TTreeExNode*> leaving;
    for (TTreeExNode* node : mPlaced)
        if (!node->mShown || node->mRow < first || node->mRow >= end || mRows[node->mRow] != node)
            leaving.push_back(node);
    for (TTreeExNode* node : leaving) node->Place(false);
    for (size_t row = first; row < end; ++row) mRows[row]->Place(true);
}

void TTreeEx::EnsureVisible(const TTreeExNode* node)
{
    QWidget* content = Content();
    if (!content || !node || !node->mShown) return;
    // As the scroll area does for a control on it, from the row the layout gave: the row may be
    // out of the view, its controls off the host.
    const QRect caption(node->CaptionLeft(), node->mRowTop, node->CaptionLabel->width(),
                        node->CaptionLabel->height());
    const QRect visible(-content->pos(), Host->viewport()->size());
    if (visible.contains(caption)) return;
    QScrollBar* horz = Host->horizontalScrollBar();
    if (caption.width() > visible.width()) horz->setValue(caption.center().x() - visible.width() / 2);
    else if (caption.right() > visible.right()) horz->setValue(caption.right() - visible.width() + 1);
    else if (caption.left() < visible.left()) horz->setValue(caption.left());
    QScrollBar* vert = Host->verticalScrollBar();
    if (caption.height() > visible.height()) vert->setValue(caption.center().y() - visible.height() / 2);
    else if (caption.bottom() > visible.bottom()) vert->setValue(caption.bottom() - visible.height() + 1);
    else if (caption.top() < visible.top()) vert->setValue(caption.top());
}

void TTreeEx::ApplyColours()
{
    std::function<void(TTreeExNode*)> walk = [&](TTreeExNode* node) {
        node->ApplyColours(node == SelectedNode, node == SelectedNode);
        for (TTreeExNode* child : node->Children) walk(child);
    };
    if (Root) walk(Root);
}

void TTreeEx::ClearSelection()
{
    TTreeExNode* previous = SelectedNode;
    if (!previous) return;
    SelectedNode = nullptr;
    previous->ApplyColours(false, false);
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

void SaveNode(const TTreeExNode* node, TTreeExTrail& trail, bool underTick, TTreeExState& state)
{
    trail.push_back(KeyOf(node));
    const bool ticked = node->GetCheckState() == tecChecked;
    if (ticked && !underTick) state.Ticked.push_back(trail);
    if (node->IsExpanded() && node->Parent) state.Open.push_back(trail);
    for (const TTreeExNode* child : node->Children) SaveNode(child, trail, underTick || ticked, state);
    trail.pop_back();
}

} // namespace

TTreeExState TTreeEx::SaveState() const
{
    TTreeExState state;
    TTreeExTrail trail;
    if (Root) SaveNode(Root, trail, false, state);
    TTreeExTrail selected;
    const TTreeExNode* top = nullptr;
    for (const TTreeExNode* node = SelectedNode; node; node = node->Parent) {
        selected.insert(selected.begin(), KeyOf(node));
        top = node;
    }
    // The selection is program-wide: only a node of this tree is kept.
    if (top && top == Root) state.Selected = std::move(selected);
    if (Host) {
        state.Left = Host->horizontalScrollBar()->value();
        state.Top = Host->verticalScrollBar()->value();
    }
    return state;
}

TTreeExNode* TTreeEx::FindTrail(const TTreeExTrail& trail)
{
    if (!Root || trail.empty() || !(KeyOf(Root) == trail.front())) return nullptr;
    TTreeExNode* node = Root;
    for (size_t level = 1; level < trail.size(); ++level) {
        // A closed node whose children were freed or never listed: list them, still closed.
        if (node->Children.empty() && node->Expandable) Send(node, TreeExFillChildren);
        const auto at = std::find_if(node->Children.begin(), node->Children.end(),
                                     [&](const TTreeExNode* child) { return KeyOf(child) == trail[level]; });
        if (at == node->Children.end()) return nullptr;
        node = *at;
    }
    return node;
}

void TTreeEx::RestoreState(const TTreeExState& state)
{
    for (const TTreeExTrail& trail : state.Open)
        if (TTreeExNode* node = FindTrail(trail); node && !node->IsExpanded()) node->Toggle();
    for (const TTreeExTrail& trail : state.Ticked) {
        TTreeExNode* node = FindTrail(trail);
        if (!node || node->NoCheckBox) continue;
        node->SetCheckState(tecChecked);
        node->SetDescendantsState(tecChecked);
        if (node->Parent) node->Parent->RecomputeUpFrom();
    }
    UpdateScrollRange();
    if (!state.Selected.empty())
        if (TTreeExNode* node = FindTrail(state.Selected); node && node->IsShown()) node->Select();
    // The selection's owner may have laid the tree out again: scroll once it is final.
    if (Host) {
        Host->horizontalScrollBar()->setValue(state.Left);
        Host->verticalScrollBar()->setValue(state.Top);
    }
}

void TTreeEx::UpdateCaptions()
{
    if (miTreeRefresh) miTreeRefresh->setText(TLang::GetText(textid::kRefresh) + QStringLiteral("  [F5]"));
}

std::vector<TTreeExNode*> TTreeEx::ShownNodes() const
{
    std::vector<TTreeExNode*> shown;
    std::function<void(TTreeExNode*)> walk = [&](TTreeExNode* node) {
        if (node->IsShown()) shown.push_back(node);
        for (TTreeExNode* child : node->Children) walk(child);
    };
    if (Root) walk(Root);
    return shown;
}

bool TTreeEx::KeyPress(int key)
{
    const std::vector<TTreeExNode*> shown = ShownNodes();
    if (shown.empty()) return false;
    TTreeExNode* node = SelectedNode;
    const auto at = std::find(shown.begin(), shown.end(), node);
    const auto go = [this](TTreeExNode* target) {
        target->Select();
        // Selecting reports to the owner, who may have rebuilt the tree.
        if (SelectedNode == target) EnsureVisible(target);
        return true;
    };
    if (at == shown.end()) {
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
    const std::ptrdiff_t index = at - shown.begin();
    const std::ptrdiff_t last = std::ptrdiff_t(shown.size()) - 1;
    switch (key) {
    case Qt::Key_Home: return go(shown.front());
    case Qt::Key_End: return go(shown.back());
    case Qt::Key_PageUp: return go(shown[std::max<std::ptrdiff_t>(0, index - page)]);
    case Qt::Key_PageDown: return go(shown[std::min(last, index + page)]);
    case Qt::Key_Up: return at == shown.begin() ? true : go(*(at - 1));
    case Qt::Key_Down: return at + 1 == shown.end() ? true : go(*(at + 1));
    case Qt::Key_Right:
        if (node->Expandable && !node->IsExpanded()) node->Toggle();
        else if (node->IsExpanded() && !node->Children.empty() && node->Children.front()->IsShown())
            go(node->Children.front());
        return true;
    case Qt::Key_Left:
        if (node->Expandable && node->IsExpanded()) node->Toggle();
        else if (node->Parent && node->Parent->IsShown()) go(node->Parent);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (node->Expandable) node->Toggle();
        return true;
    case Qt::Key_Space:
        if (!node->NoCheckBox) node->CheckBox->click(); // ticks it as a click does, with its descendants and ancestors
        return true;
    default: return false;
    }
}
