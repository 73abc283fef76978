#pragma once
// Ticks a folder in the main window's tree as the user does: from its volume under "Computer",
// each level opened, then a click on its check box, scrolled into view. Null (and a test failure) when a level is
// missing.
#include "foundation/DiskInfo.h"
#include "mainwindow/Main.h"
#include "sources/forms/DiskView.h"
#include "sources/forms/TreeEx.h"
#include "support/Patience.h"
#include "support/TreePictures.h"
#include "support/WaitWithEvents.h"

#include <QTest>
#include <gtest/gtest.h>

inline TTreeExNode* TickFolder(TfMain& main, const QString& folder)
{
    const QString mount = VolumeOfPath(folder);
    TTreeExNode* computer = main.FolderView()->ComputerNode;
    if (!computer->IsExpanded()) computer->Toggle();
    TTreeExNode* node = computer->FindChild(mount);
    if (!node) ADD_FAILURE() << "no volume " << mount.toStdString();
    for (const QString& name : folder.mid(mount.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (!node) return nullptr;
        if (!node->IsExpanded()) node->Toggle();
        // A folder of thousands on the way gives its rows as they come.
        EXPECT_TRUE(WaitWithEvents([&] { return !main.FolderView()->Filling(node); }, kHangMs));
        node = node->FindChild(name);
        if (!node) ADD_FAILURE() << "no folder " << name.toStdString();
    }
    if (!node) return nullptr;
    // Scrolled into the view first, as the user would.
    main.FolderTree()->EnsureVisible(node);
    if (!treeclick::CheckBox(*main.FolderTree(), node)) ADD_FAILURE() << "no box to tick";
    return node;
}
