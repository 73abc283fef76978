#pragma once
// A light tree of plain nodes shown by Qt's tree view over a model of them: each shown node is a
// line of an expander, a picture, a three-state check box and a caption (22 pixels a line, 15
// pixels of indent a level), drawn by a delegate and found again by position for clicks, with a
// popup menu built when it opens. The tree expands and collapses nodes, keeps the check states of
// a node, its descendants and its ancestors in line, keeps one selected node, builds node paths
// ("/" between names) and the list of ticked paths, and hands everything else to its owner
// through one callback. It knows nothing of folders: what a node stands for is the owner's.
//
// The program has one tree: the selected node, the callback the nodes use and the two
// tree-wide switches are one copy for the program. Main thread only, so nothing is locked.
// A node is data alone (no control of its own), its children found by name through a hash and
// the ticked and grayed among them counted, so that a tick costs the tree's depth, not its
// width, and freeing a tree of thousands frees memory only.
#include "foundation/DialogColors.h"

#include <QAccessible>

#include <QHash>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QFontMetrics;
class QMenu;
class QPainter;
class QStyleOptionViewItem;
class QWidget;
class TTreeEx;
class TTreeExDelegate;
class TTreeExModel;
class TTreeExView;

// Caption colours of the theme (0x00BBGGRR). A pair whose two colours are equal (as before
// any theme is loaded) leaves the system's colours.
extern TColor ColorTreeExCaptionFont;
extern TColor ColorTreeExCaptionBack;
extern TColor ColorTreeExCaptionSelectedFont;
extern TColor ColorTreeExCaptionSelectedBack;
extern TColor ColorTreeExCaptionRolloverFont;
extern TColor ColorTreeExCaptionRolloverBack;
extern TColor ColorTreeExCaptionRolloverSelectedFont;
extern TColor ColorTreeExCaptionRolloverSelectedBack;

// The codes handed to the owner's callback with a node (which may be null).
enum TTreeExEvent : int32_t {
    TreeExLayoutChanged = 1,   // expanded or collapsed: lay the tree out again
    TreeExFillChildren = 2,    // a node without children was expanded: add them
    TreeExNodeSelected = 4,    // a node with NotifySelect became the selected node
    TreeExNodeDeselected = 5,  // the selected node lost the selection
    TreeExNodeFreed = 6,       // a node is about to be destroyed (Data still set)
    TreeExChildrenFreed = 7,   // a node being collapsed is about to free its children
    TreeExRefresh = 8,         // "Refresh" chosen (no node: the tree's own menu)
    TreeExAddFiles = 9,        // the list node's add-files item
    TreeExClearList = 10,      // the list node's clear-list item
};

// Node kinds: the picture index and what the menu offers. The tree itself only reads the
// kinds that decide menus and ticked paths; the owner chooses the others.
enum TTreeExNodeKind : int32_t {
    tenDesktop = 0,
    tenComputer = 1,
    tenNetwork = 2,
    tenSystemDrive = 3,
    tenFixedDrive = 4,
    tenRemovableDrive = 5,
    tenRemoteDrive = 6,
    tenCdRom = 7,
    tenFolder = 8,
    tenServer = 9,
    tenDevicesPortable = 10,
    tenLibraries = 11,
    tenDocuments = 12,
    tenPictures = 13,
    tenMovies = 14,
    tenMusic = 15,
    tenDownloads = 16,
    tenDesktopFolder = 17,
    tenDevice = 18,
    tenOneDrive = 19,
    tenDropBox = 20,
    tenGoogleDrive = 21,
    tenICloudDrive = 22,
    tenCloudFolder = 23,
    tenSearchFiles = 25,
};

enum TTreeExCheck : int32_t { tecUnchecked = 0, tecChecked = 1, tecGrayed = 2 };

// Flags of a new node. A record given counts as a whole (a flag it leaves out is off);
// without one AddNode gives Expandable and NotifySelect.
struct TTreeExNodeOptions {
    bool Sorted = false;       // among its siblings in caption order
    bool PathRoot = false;     // its Name is already a whole path
    bool Expandable = false;   // expander shown, double click toggles
    bool NotifySelect = false; // selecting it sends TreeExNodeSelected
    bool FreeOnCollapse = false;
    bool NoCheckBox = false; // nothing behind it to search: no box to tick
};

// An image list: pictures of one size.
struct TImageList {
    int Width = 16;
    int Height = 16;
    QList<QPixmap> Pictures;
};

using TTreeExCallback = std::function<void(class TTreeExNode* node, int32_t event)>;

// A node as a rebuilt tree finds it again: its kind, name and extra text, and its caption when
// it has neither name nor extra text (the roots, a share that is not mounted).
struct TTreeExNodeKey {
    int32_t Kind = 0;
    QString Name;
    QString Extra;
    QString Caption;
    bool operator==(const TTreeExNodeKey&) const = default;
};
using TTreeExTrail = std::vector<TTreeExNodeKey>; // from the root down to the node

// What a rebuild of the tree keeps.
struct TTreeExState {
    std::vector<TTreeExTrail> Open;   // open nodes, each after its open ancestors
    std::vector<TTreeExTrail> Ticked; // ticked nodes whose parent is not ticked
    TTreeExTrail Selected;            // empty: none
    TTreeExTrail TopRow;              // the node on the view's top line; empty: none
    int TopRowOffset = 0;             // how far the view lies below that line's top
    int Left = 0;                     // the view's scroll position
    int Top = 0;
};

// The node menu: one for the tree, prepared for the node it opens on, its items made the first
// time it opens.
struct TTreeExNodeMenu {
    QMenu* Menu = nullptr;
    TTreeExNode* Node = nullptr; // null once that node is freed
    QAction* miExplorer = nullptr;
    QAction* miAddFiles = nullptr;
    QAction* miClearList = nullptr;
    QAction* miSeparator = nullptr;
    QAction* miRefresh = nullptr;
};

class TTreeExNode {
public:
    TTreeExNode(const TTreeExNode&) = delete;
    TTreeExNode& operator=(const TTreeExNode&) = delete;

    QString GetPath() const;
    QString GetName() const { return Name; }
    void SetCaption(const QString& caption);
    QString GetCaption() const { return mCaption; }
    // Null for a negative index, no children, or an index not below their count.
    TTreeExNode* GetChild(int32_t index) const;
    int32_t GetChildCount() const { return static_cast<int32_t>(Children.size()); }
    // The first child of exactly this name (names are file names: case counts); null when none.
    TTreeExNode* FindChild(const QString& name) const;
    // Levels from this node up to `node`: 1 for the parent; 0 when it is no ancestor.
    int32_t GetDepthBelow(const TTreeExNode* node) const;
    // The node `levels` (at least 1) up is `node`.
    bool HasAncestorAt(const TTreeExNode* node, int32_t levels) const;
    // Destroys the node with its descendants.
    void Free();

    bool IsExpanded() const { return mExpanded; }
    // Expander click, or double click on an expandable node.
    void Toggle();
    void Select();
    TTreeExCheck GetCheckState() const { return mCheck; }
    // What a click on the check box does: a ticked box is unticked, any other ticked, and the
    // node's descendants follow it, its ancestors their children.
    void ClickCheckBox();
    // True when collapsing may free the children (see the tree's FreeCollapsedChildren).
    bool MayFreeChildren() const;
    // Whether the tree shows the node: its ancestors are open (its line may lie out of the view).
    bool IsShown() const;
    // The owner listed the node's children (the sub-folders of a folder): with none, the node
    // shows no arrow, and a reader hears nothing to open, until a child comes or it is listed
    // again after its children were freed.
    void MarkListed();
    // The arrow shows: an expandable node not known to have no children.
    bool ShowsExpander() const { return Expandable && !(mListed && Children.empty()); }

    // The tree's node menu, prepared for this node as opening it does: its items made, their
    // captions and visibility set.
    TTreeExNodeMenu& PreparePopupMenu();

    TTreeEx* const Tree;
    TTreeExNode* Parent;
    QString Name;
    QString Extra;
    int32_t Kind;
    bool PathRoot;
    bool Expandable;
    bool NotifySelect;
    bool FreeOnCollapse;
    bool NoCheckBox;
    std::vector<TTreeExNode*> Children; // owned, in display order; changed only by the tree
    void* Data = nullptr;               // the owner's; never read by the tree

private:
    friend class TTreeEx;
    friend class TTreeExModel;
    TTreeExNode(TTreeEx* tree, TTreeExNode* parent, int32_t kind, const QString& name, const QString& extra,
                const TTreeExNodeOptions& options);
    ~TTreeExNode() = default;

    // The state the children give; a node without children keeps its own tick (grayed would
    // claim ticked descendants that no longer exist).
    TTreeExCheck StateOfChildren() const;
    void Count(TTreeExCheck state, int delta);
    // Takes `state` and brings the ancestors in line, each from its counts.
    void SetCheckUp(TTreeExCheck state);
    // Every descendant takes `state`.
    void SetDescendantsState(TTreeExCheck state);
    // Takes the node out of its parent's children (the ticks above follow).
    void Detach();
    void FreeChildren();
    void AddToIndex(TTreeExNode* child);
    void OpenExplorer();
    // The caption's width on its line, measured once.
    int CaptionWidth() const;
    // Its place among its parent's children.
    int32_t IndexInParent() const;

    QString mCaption;
    TTreeExCheck mCheck = tecUnchecked;
    bool mExpanded = false;
    bool mDuplicateNames = false; // two children share a name: the index holds the first
    bool mListed = false;         // the owner listed the children (MarkListed)
    int32_t mChecked = 0;         // children ticked
    int32_t mGrayed = 0;          // children grayed
    mutable int mCaptionWidth = -1;
    mutable int32_t mAt = 0;               // its last known place among its parent's children
    size_t mRow = 0;                       // its index among the lines of the last layout
    QHash<QString, TTreeExNode*> mByName; // children by name
};

class TTreeEx {
public:
    // host: the view that shows the lines (not owned; it outlives the tree); arrowImages: the four expander
    // pictures; nodeImages: the node pictures by Kind.
    TTreeEx(TTreeExCallback onEvent, TTreeExView* host, const TImageList* arrowImages, const TImageList* nodeImages);
    ~TTreeEx(); // Destroy
    TTreeEx(const TTreeEx&) = delete;
    TTreeEx& operator=(const TTreeEx&) = delete;

    // The first node added becomes Root, whatever parent is given; later ones go under parent.
    TTreeExNode* AddNode(TTreeExNode* parent, int32_t kind, const QString& caption, const QString& name,
                         const QString& extra, std::optional<TTreeExNodeOptions> options = std::nullopt);
    void Clear();
    // Room for `count` children more, made once before a folder's rows are added.
    void ReserveChildren(TTreeExNode* node, qsizetype count);
    // Children added to `node` at its end until EndAdding reach the view (and a screen reader)
    // as one run of rows, not row by row.
    void BeginAdding(TTreeExNode* node);
    void EndAdding();
    // The node's children the view knows of: all, but for those of a run not yet ended.
    int32_t ShownChildCount(const TTreeExNode* node) const;
    void UpdateScrollRange();
    void ApplyColours();
    TTreeExNode* GetSelectedNode() const { return SelectedNode; }
    void ClearSelection();
    // Appends the paths of the ticked nodes; none lies inside or equals another.
    void GetCheckedPaths(QStringList& paths) const;
    void UpdateCaptions();
    // The open branches, the ticks, the selected node and the view's position, to be given
    // back after a rebuild.
    TTreeExState SaveState() const;
    // Opens the saved branches, ticks and selects the saved nodes that the rebuilt tree still
    // has, lays it out and scrolls back to the same line on top (unless keepView); the owner
    // lists the children of a node on the way (TreeExFillChildren) as when it is opened, and
    // hears of the selection as of a click. Answers the branches, ticks and selection it did not
    // find: gone, or below a node whose children are still coming.
    TTreeExState RestoreState(const TTreeExState& state, bool keepView = false);
    // The trail a saved state finds the node by.
    static TTreeExTrail TrailOfNode(const TTreeExNode* node);
    // A key pressed in the tree: Up and Down move the selection over the shown nodes, Home and
    // End to the first and last, Page Up and Page Down by the lines the view shows, Right opens
    // a node or steps to its first child, Left closes it or steps to its parent, Enter opens or
    // closes it, Space ticks it. True when the key was used.
    bool KeyPress(int key);
    // Whether an owner lists a node's children at once when asked (a restore finds its way
    // through them), rather than adding them as they come.
    bool ListsAtOnce() const { return mListingAtOnce > 0; }
    // Scrolls the view so that the node's caption is in sight (a shown node).
    void EnsureVisible(const TTreeExNode* node);

    TTreeExNode* GetRoot() const { return Root; }
    TTreeExView* GetHost() const { return Host; }
    // The view's viewport, where the lines are drawn and take their clicks; every rectangle below
    // is in its coordinates.
    QWidget* GetCanvas() const;
    TTreeExModel* GetModel() const { return mModel.get(); }
    QMenu* GetPopupMenu() const { return PopupMenu; }
    QAction* GetRefreshItem() const { return miTreeRefresh; }
    const TImageList* GetArrowImages() const { return ArrowImages; }
    const TImageList* GetNodeImages() const { return NodeImages; }
    // The size of the scrolled content: the lines' height and the widest the view measured.
    int32_t GetVertScrollRange() const;
    int32_t GetHorzScrollRange() const;

    // The shown nodes, top to bottom, one a line.
    const std::vector<TTreeExNode*>& ShownNodes() const;
    // The lines as Qt's view (and a screen reader through it) counts them: the shown nodes but
    // for a run of rows still being added, which the view has not heard of yet.
    int ViewRowCount() const;
    TTreeExNode* NodeAtViewRow(int row) const;
    int ViewRowOf(const TTreeExNode* node) const; // -1: not a line of the view
    // The number a reader's event gives a line: Qt's tree view counts its header (hidden or
    // not) as the first child of the tree, the lines after it; -1 for no line of the view.
    static constexpr int kReaderHeaderSlots = 1;
    int ReaderIndexOf(const TTreeExNode* node) const;
    // The node's line among them; -1 for a node not shown.
    int RowOf(const TTreeExNode* node) const { return HasRow(node) ? int(node->mRow) : -1; }
    // Where a shown node's line and its parts lie on the canvas; empty for a node not shown, and
    // for a part the node does not show (the expander of a node that cannot open, a box it has not).
    QRect RowRect(const TTreeExNode* node) const;
    QRect ExpanderRect(const TTreeExNode* node) const;
    QRect IconRect(const TTreeExNode* node) const;
    QRect CheckBoxRect(const TTreeExNode* node) const;
    QRect CaptionRect(const TTreeExNode* node) const;
    // The node whose line holds the canvas point; null below the last line.
    TTreeExNode* NodeAt(const QPoint& at) const;
    // Whether the node's caption is drawn in the colours of the pointer over it.
    bool ShowsRollover(const TTreeExNode* node) const;
    // The node menu (one for the tree) and the node it was last prepared for.
    const TTreeExNodeMenu& GetNodeMenu() const { return mNodeMenu; }

    // One copy for the program.
    static inline TTreeExNode* SelectedNode = nullptr;
    static inline TTreeExCallback OnEvent;
    static inline bool HideRoot = false;
    static inline bool FreeCollapsedChildren = false;
    static void Send(TTreeExNode* node, int32_t event);

    // Removes entries equal to or inside another, by exact comparison; of two equal paths the
    // later stays. Empty entries go too.
    static void RemoveNestedPaths(QStringList& paths);

    // Line geometry.
    static constexpr int kLineHeight = 22;
    static constexpr int kIndent = 15;
    static constexpr int kMargin = 5;
    static constexpr int kCheckBoxWidth = 15;

private:
    friend class TTreeExNode;
    friend class TTreeExView;
    friend class TTreeExDelegate;
    enum class TPart { None, Expander, Icon, CheckBox, Caption };

    // The captions' font, measured once.
    const QFontMetrics& Metrics() const;
    // Lists the shown nodes again when opening, closing, adding or freeing changed them.
    void BuildRows() const;
    void ListRows(TTreeExNode* node) const;
    // A line's top in the viewport, from its place among the shown lines.
    int RowTop(const TTreeExNode* node) const;
    bool HasRow(const TTreeExNode* node) const;
    void RowsChanged();
    // Takes rows out of the view around `remove`, which takes them out of the parent's children.
    void RemoveRows(TTreeExNode* parent, int first, int last, const std::function<void()>& remove);
    // The view's top: the root's line, or its children's while it is hidden.
    void ShowRoot();
    // The view opens or closes the node's line as the node is.
    void ShowExpanded(const TTreeExNode* node);
    // The view's current line follows the selected node.
    void ShowSelected();
    // A screen reader hears that the node's line changed these states (its tick, its opening).
    void AnnounceStates(const TTreeExNode* node, QAccessible::State changed) const;
    // ... and, with the keyboard in the tree, that its selected line has the focus.
    void AnnounceFocus() const;
    // Where the run of rows being added lies among the shown nodes.
    struct TRun {
        size_t From = 0;
        size_t Count = 0;
    };
    TRun HiddenRun() const;
    // The width of a line from its start to its caption's end.
    int LineWidth(const TTreeExNode* node) const;
    // The nodes found for the last trail of a run of look-ups, by level.
    struct TTrailMemo {
        const TTreeExTrail* Trail = nullptr;
        std::vector<TTreeExNode*> Nodes;
    };
    // The node at the end of the trail, its ancestors' children listed on the way; null when gone.
    TTreeExNode* FindTrail(const TTreeExTrail& trail, TTrailMemo* memo = nullptr);
    // Forgets the node everywhere the tree points at it, as it is freed.
    void Forget(TTreeExNode* node);
    // Frees the nodes with their descendants, each announced first.
    void FreeNodes(std::vector<TTreeExNode*> nodes);
    TPart PartAt(const TTreeExNode* node, const QPoint& at) const;
    // Where a part lies on the line whose item the view places at `item`: from left to right,
    // mirrored right to left.
    QRect PartIn(const TTreeExNode* node, TPart part, const QRect& item, Qt::LayoutDirection direction) const;
    // A shown node's item in the viewport, as wide as its line at least.
    QRect ItemRect(const TTreeExNode* node) const;
    // A part of a shown node's line in the viewport.
    QRect PartRect(const TTreeExNode* node, TPart part) const;
    bool Mirrored() const;
    // From the expander to the caption's end.
    QRect LineSpan(const TTreeExNode* node) const;
    // The delegate's drawing of one line.
    void PaintNode(QPainter& painter, const QStyleOptionViewItem& option, const TTreeExNode* node) const;
    void SetHover(TTreeExNode* node, TPart part);
    void RepaintRow(const TTreeExNode* node) const;
    void ShowNodeMenu(TTreeExNode* node, const QPoint& globalAt);
    // The canvas's mouse: a press remembers the part, a release over the same part acts.
    void MousePress(const QPoint& at, Qt::MouseButton button);
    void MouseRelease(const QPoint& at, Qt::MouseButton button);
    void MouseDoubleClick(const QPoint& at, Qt::MouseButton button);
    void MouseMove(const QPoint& at);
    void FollowPointer();
    void ContextMenu(const QPoint& at, const QPoint& globalAt);

    TTreeExView* Host;
    const TImageList* ArrowImages;
    const TImageList* NodeImages;
    TTreeExNode* Root = nullptr;
    QMenu* PopupMenu = nullptr;
    QAction* miTreeRefresh = nullptr;
    TTreeExCallback mOnEvent;
    QPointer<QObject> mKeys; // the host's key filter, owned by the host
    std::unique_ptr<TTreeExModel> mModel;
    std::unique_ptr<TTreeExDelegate> mDelegate;
    bool mSyncing = false; // the view is being brought in line with the nodes
    TTreeExNode* mAdding = nullptr; // a run of rows being added
    int32_t mAddingFrom = 0;        // its first row
    mutable std::vector<TTreeExNode*> mRows; // the shown nodes, top to bottom
    mutable bool mRowsStale = true;
    bool mRestoring = false; // laid out once at the end of a restore
    int mListingAtOnce = 0;  // a restore is finding its nodes
    TTreeExNodeMenu mNodeMenu;
    mutable std::unique_ptr<QFontMetrics> mMetrics;
    TTreeExNode* mHover = nullptr; // under the pointer
    TPart mHoverPart = TPart::None;
    bool mSelectedRollover = false; // the selected node shows the rollover colours
    TTreeExNode* mPressed = nullptr;
    TPart mPressedPart = TPart::None;
    TTreeExNode* mActing = nullptr; // the node a handler acts on, null once freed
};
