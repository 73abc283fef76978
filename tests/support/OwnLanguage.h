#pragma once
// The program's own English texts as the run's language while it lives.
#include "foundation/Lang.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>

class TOwnLanguage {
public:
    TOwnLanguage()
    {
        auto lang = std::make_shared<TLang>(mEmpty.Path(), QString::fromLatin1(kProductMarkerText));
        EXPECT_TRUE(lang->SetSourceMode(LangSourceOnlyFromLocalResource));
        SetLang(lang);
    }
    ~TOwnLanguage() { FreeLang(); }
    TOwnLanguage(const TOwnLanguage&) = delete;
    TOwnLanguage& operator=(const TOwnLanguage&) = delete;

private:
    TTestDir mEmpty; // no language files: only the built-in table
};
