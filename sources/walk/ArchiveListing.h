#pragma once
// The listing of an archive on disk: its entries, in the archive program's order, each as a
// file whose folder is the archive's path and the entry's folder. An entry whose path could name
// a place outside its folder, or that shares its path with another entry or a folder, is
// refused, and the refused are counted in one log line. Stops with the output.
#include "sources/walk/Listing.h"

#include <QString>

#include <cstdint>
#include <utility>

namespace walk {

class TArchiveListing : public IListing {
public:
    // The archive folder/name as its folder's listing found it; entries of sizeMax bytes or more
    // are left out.
    TArchiveListing(QString folder, const TFindRecord& archiveFind, uint64_t sizeMax)
        : mFolder(std::move(folder)), mArchiveFind(archiveFind), mSizeMax(sizeMax)
    {
    }
    void List(IListingOutput& out) override { ProcessArchive(out); }
    QString Path() const override;
    const char* Function() const override { return "ProcessArchive"; }

private:
    void ProcessArchive(IListingOutput& out);

    const QString mFolder;
    const TFindRecord mArchiveFind;
    const uint64_t mSizeMax;
};

} // namespace walk
