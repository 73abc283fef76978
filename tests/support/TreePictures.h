#pragma once
// The pictures a test's folder tree is drawn with: four 15-pixel expander arrows, no node pictures.
#include "sources/forms/TreeEx.h"

#include <QPixmap>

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
