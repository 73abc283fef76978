#pragma once
// The pictures a test's folder tree is drawn with (four 15-pixel expander arrows, no node
// pictures), and clicks on a node's parts where the tree draws them, as the user gives them.
#include "sources/forms/TreeEx.h"

#include <QPixmap>
#include <QTest>
#include <QWidget>

struct TTreePictures {
    TTreePictures()
    {
        Arrows.Width = 15;
        Arrows.Height = 15;
        for (int i = 0; i < 4; ++i) Arrows.Pictures.append(QPixmap(15, 15));
    }
    TImageList Arrows;
    TImageList Nodes;
};

// A folder as the folder view adds it: it opens, reports its selection and frees its children
// when closed.
inline TTreeExNodeOptions FreeableFolder()
{
    TTreeExNodeOptions options;
    options.Expandable = true;
    options.NotifySelect = true;
    options.FreeOnCollapse = true;
    return options;
}

namespace treeclick {

// A click at the middle of the part; a part the node does not show is not clicked.
inline bool At(const TTreeEx& tree, const QRect& part, int clicks = 1)
{
    if (part.isEmpty()) return false;
    QWidget* canvas = tree.GetCanvas();
    if (clicks == 2) QTest::mouseDClick(canvas, Qt::LeftButton, {}, part.center());
    else QTest::mouseClick(canvas, Qt::LeftButton, {}, part.center());
    return true;
}
inline bool Expander(const TTreeEx& tree, const TTreeExNode* node) { return At(tree, tree.ExpanderRect(node)); }
inline bool CheckBox(const TTreeEx& tree, const TTreeExNode* node) { return At(tree, tree.CheckBoxRect(node)); }
inline bool Caption(const TTreeEx& tree, const TTreeExNode* node) { return At(tree, tree.CaptionRect(node)); }
inline bool Icon(const TTreeEx& tree, const TTreeExNode* node) { return At(tree, tree.IconRect(node)); }

} // namespace treeclick
