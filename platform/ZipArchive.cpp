/*
 * Queues the file as a libzip source and entry; its data is read and the archive written only in
 * zip_close, so read and write errors can surface there.
 */
#include "platform/ZipArchive.h"

#include "platform/FileName.h"

#include <unistd.h>
#include <zip.h>

bool ZipOneFile(const QString& archive, const QString& file, const QString& entryName, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        ::unlink(FileNameToBytes(archive).constData());
        return false;
    };
    int code = 0;
    zip_t* z = zip_open(FileNameToBytes(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (z == nullptr) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, code);
        const QString why = QString::fromUtf8(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        return fail(why);
    }
    zip_source_t* src = zip_source_file(z, FileNameToBytes(file).constData(), 0, -1);
    if (src == nullptr) {
        // The text belongs to z, so it is copied before zip_discard frees it.
        const QString why = QString::fromUtf8(zip_strerror(z));
        zip_discard(z);
        return fail(why);
    }
    const zip_int64_t index = zip_file_add(z, entryName.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        const QString why = QString::fromUtf8(zip_strerror(z));
        // Until zip_file_add succeeds the source is the caller's to free; afterwards z owns it.
        zip_source_free(src);
        zip_discard(z);
        return fail(why);
    }
    zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
    if (zip_close(z) != 0) {
        const QString why = QString::fromUtf8(zip_strerror(z));
        // A failed zip_close leaves z open, so it must still be freed.
        zip_discard(z);
        return fail(why);
    }
    return true;
}
