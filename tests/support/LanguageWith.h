#pragma once
// A language whose file holds the given texts beside the fixed entries, loaded as the run's
// language while it lives; the built-in table answers the other ids.
#include "foundation/Lang.h"
#include "foundation/LangFile.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <map>
#include <memory>

class TLanguageWith {
public:
    explicit TLanguageWith(std::map<uint32_t, QByteArray> texts)
    {
        texts.insert({{1, "<LANGUAGE>"}, {2, "<Sorvane>"}, {4, "Testish"}, {5, "8.001"}, {8, "1252"}, {10, "9"}});
        QFile file(mDir.File(QStringLiteral("LangTTx32.lng")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(WriteLangFile(texts));
        file.close();
        auto lang = std::make_shared<TLang>(mDir.Path(), QString::fromLatin1(kProductMarkerText));
        EXPECT_TRUE(lang->SetSourceMode(LangSourceFromLocalResIfNotInDll));
        EXPECT_GE(lang->LoadDllByName(QStringLiteral("LangTTx32.lng")), 0);
        SetLang(lang);
    }
    ~TLanguageWith() { FreeLang(); }
    TLanguageWith(const TLanguageWith&) = delete;
    TLanguageWith& operator=(const TLanguageWith&) = delete;

private:
    TTestDir mDir;
};
