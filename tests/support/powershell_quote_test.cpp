/*
 * Checks that support::ps_quote doubles each apostrophe and passes every other character,
 * backslashes, quotes, backticks and dollar signs included, through unchanged.
 */
#include "support/powershell_quote.h"

#include <gtest/gtest.h>

namespace {

TEST(PsQuote, DoublesApostrophesOnly) {
    EXPECT_EQ(support::ps_quote("it's"), "it''s");
    EXPECT_EQ(support::ps_quote("C:\\Program Files\\x"), "C:\\Program Files\\x");
    EXPECT_EQ(support::ps_quote("''"), "''''");
    EXPECT_EQ(support::ps_quote(""), "");
    EXPECT_EQ(support::ps_quote("\"`$x’"), "\"`$x’");  // only U+0027 is special
}

}  // namespace
