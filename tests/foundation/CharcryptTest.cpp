#include "foundation/Charcrypt.h"
#include "foundation/ExceptionEx.h"
#include "support/LogReader.h"

#include <gtest/gtest.h>

TEST(Charcrypt, Placeholder) { EXPECT_EQ(UnscrambleWide(CharCryptEncode(QStringLiteral("ab"))), QStringLiteral("ab")); }
