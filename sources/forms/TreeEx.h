#pragma once
// A light tree made of ordinary controls placed in a scroll area: each node is a row of an
// expander, a picture, a three-state check box and a caption, with a popup menu. The tree
// lays the rows out (22 pixels a line, 15 pixels of indent a level), shows and hides,
// expands and collapses nodes, keeps the check states of a node, its descendants and its
// ancestors in line, keeps one selected node, builds node paths ("/" between names) and the
// list of ticked paths, and hands everything else to its owner through one callback. It
// knows nothing of folders: what a node stands for is the owner's.
//
// The program has one tree: the selected node, the callback the nodes use and the two
// tree-wide switches are one copy for the program. Main thread only, so nothing is locked.
// Hidden nodes keep their controls without a parent; only a collapse the owner allows
// (MayFreeChildren) frees children. Of the shown nodes only the rows in the view have their
// controls on the host, so that a folder of thousands opens and closes at once: every control on
// the host makes each other one shown or moved cost more. The widgets live in TreeExWidgets; this
// header needs none.
#include "foundation/DialogColors.h"

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QMenu;
class QScrollArea;
class QWidget;
class TImageExpand;
class TTreeExPicture;
class TTreeExCheckBox;
class TImageLabel;
class TTreeEx;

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
    int Left = 0;                     // the view's scroll position
    int Top = 0;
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

    bool IsExpanded() const;
    // Expander click, or double click on an expandable node.
    void Toggle();
    void Select();
    TTreeExCheck GetCheckState() const;
    // What releasing the mouse over the check box does once the click has toggled it.
    void CheckBoxMouseUp();
    // True when collapsing may free the children (see the tree's FreeCollapsedChildren).
    bool MayFreeChildren() const;
    // Whether the layout shows the node (its row may lie out of the view).
    bool IsShown() const { return mShown; }

    TImageExpand* GetExpander() const { return Expander; }
    TTreeExPicture* GetIcon() const { return Icon; }
    TTreeExCheckBox* GetCheckBox() const { return CheckBox; }
    TImageLabel* GetCaptionLabel() const { return CaptionLabel; }
    QMenu* GetPopupMenu();
    // Builds the menu's missing items and sets their captions and visibility, as opening does.
    void PreparePopupMenu();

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
    std::vector<TTreeExNode*> Children; // owned, in display order
    void* Data = nullptr;               // the owner's; never read by the tree

    QAction* miExplorer = nullptr;
    QAction* miAddFiles = nullptr;
    QAction* miClearList = nullptr;
    QAction* miSeparator = nullptr;
    QAction* miRefresh = nullptr;

private:
    friend class TTreeEx;
    TTreeExNode(TTreeEx* tree, TTreeExNode* parent, int32_t kind, const QString& name, const QString& extra,
                const TTreeExNodeOptions& options);
    ~TTreeExNode();

    void SetShown(bool shown);
    // Puts the controls on the host at the row the layout gave, or takes them off.
    void Place(bool placed);
    // Where the layout puts the caption on the row.
    int CaptionLeft() const;
    void SetCheckState(TTreeExCheck state);
    void SetDescendantsState(TTreeExCheck state);
    // Every ancestor from this node up takes the state its children give.
    void RecomputeUpFrom();
    void RemoveChild(TTreeExNode* child);
    void FreeChildren();
    void ApplyColours(bool selected, bool rollover);
    void OpenExplorer();
    // A right click on the control opens the node's menu.
    void NodePopupOn(QWidget* control);

    QString mCaption;
    bool mShown = false;
    bool mPlaced = false;
    int mRowLeft = 0;
    int mRowTop = 0;
    size_t mRow = 0; // its index among the rows of the last layout
    std::shared_ptr<bool> mAlive; // false once destruction began; the controls' handlers check it
    TImageExpand* Expander = nullptr;
    TTreeExPicture* Icon = nullptr;
    TTreeExCheckBox* CheckBox = nullptr;
    TImageLabel* CaptionLabel = nullptr;
    QMenu* PopupMenu = nullptr;
};

class TTreeEx {
public:
    // host: the scroll area whose content holds every row (not owned; it outlives the tree); arrowImages: the four
    // expander pictures; nodeImages: the node pictures by Kind.
    TTreeEx(TTreeExCallback onEvent, QScrollArea* host, const TImageList* arrowImages, const TImageList* nodeImages);
    ~TTreeEx(); // Destroy
    TTreeEx(const TTreeEx&) = delete;
    TTreeEx& operator=(const TTreeEx&) = delete;

    // The first node added becomes Root, whatever parent is given; later ones go under parent.
    TTreeExNode* AddNode(TTreeExNode* parent, int32_t kind, const QString& caption, const QString& name,
                         const QString& extra, std::optional<TTreeExNodeOptions> options = std::nullopt);
    void Clear();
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
    // has, lays it out and scrolls back; the owner lists the children of a node on the way
    // (TreeExFillChildren) as when it is opened, and hears of the selection as of a click.
    void RestoreState(const TTreeExState& state);
    // A key pressed in the tree: Up and Down move the selection over the shown nodes, Home and
    // End to the first and last, Page Up and Page Down by the lines the view shows, Right opens
    // a node or steps to its first child, Left closes it or steps to its parent, Enter opens or
    // closes it, Space ticks it. True when the key was used.
    bool KeyPress(int key);
    // Scrolls the view so that the node's caption is in sight (a shown node).
    void EnsureVisible(const TTreeExNode* node);

    TTreeExNode* GetRoot() const { return Root; }
    QScrollArea* GetHost() const { return Host; }
    QMenu* GetPopupMenu() const { return PopupMenu; }
    QAction* GetRefreshItem() const { return miTreeRefresh; }
    const TImageList* GetArrowImages() const { return ArrowImages; }
    // The ranges the last layout gave (the size of the scrolled content).
    int32_t GetVertScrollRange() const { return mVertRange; }
    int32_t GetHorzScrollRange() const { return mHorzRange; }

    // One copy for the program.
    static inline TTreeExNode* SelectedNode = nullptr;
    static inline TTreeExCallback OnEvent;
    static inline bool HideRoot = false;
    static inline bool FreeCollapsedChildren = false;
    static void Send(TTreeExNode* node, int32_t event);

    // Removes entries equal to or inside another, by exact comparison; of two equal paths the
    // later stays. Empty entries go too.
    static void RemoveNestedPaths(QStringList& paths);

    // Row geometry.
    static constexpr int kLineHeight = 22;
    static constexpr int kIndent = 15;
    static constexpr int kMargin = 5;

private:
    friend class TTreeExNode;
    QWidget* Content() const;
    void LayoutNode(TTreeExNode* node, int left, int& top, int& lines, int& widest);
    void SetRanges(int horz, int vert);
    // Puts on the host the controls of the rows the view shows, and takes off the others.
    void PlaceRows();
    // The nodes the layout shows, top to bottom.
    std::vector<TTreeExNode*> ShownNodes() const;
    // The node at the end of the trail, its ancestors' children listed on the way; null when gone.
    TTreeExNode* FindTrail(const TTreeExTrail& trail);

    QScrollArea* Host;
    const TImageList* ArrowImages;
    const TImageList* NodeImages;
    TTreeExNode* Root = nullptr;
    QMenu* PopupMenu = nullptr;
    QAction* miTreeRefresh = nullptr;
    TTreeExCallback mOnEvent;
    int32_t mVertRange = 0;
    int32_t mHorzRange = 0;
    QPointer<QObject> mKeys; // the host's key filter, owned by the host
    QPointer<QObject> mView; // the viewport's size watch, owned by the viewport
    std::vector<TTreeExNode*> mRows;   // the shown nodes of the last layout, top to bottom
    std::vector<TTreeExNode*> mPlaced; // the nodes whose controls are on the host
};
