/*
 * Checks that CMessageException formats its text once when it is constructed, that GetErrorMessage
 * copies a shortened text into a caller's buffer without touching the help context or cutting a
 * multi-byte UTF-8 character, and that assertions name module and line.
 */
#include "app/MessageException.h"

#include <gtest/gtest.h>

TEST(MessageException, FormatsAtOnceAndCopiesWithinTheBuffer)
{
    const CMessageException e("Unable to open file %s.", "/data/a.ovxr2");
    EXPECT_STREQ(e.what(), "Unable to open file /data/a.ovxr2.");

    char small[6];
    unsigned help = 42;
    EXPECT_TRUE(e.GetErrorMessage(small, sizeof small, &help));
    EXPECT_STREQ(small, "Unabl");
    EXPECT_EQ(help, 42u) << "the help context is left alone";

    // A cut never splits a UTF-8 character.
    const CMessageException accented("%s", "ab\xC3\xA9");
    // Four bytes leave room for three plus the terminator; keeping the last character would split
    // it, so only "ab" remains.
    char three[4];
    accented.GetErrorMessage(three, sizeof three);
    EXPECT_STREQ(three, "ab");
}

TEST(MessageException, AssertionsNameTheModuleAndLine)
{
    EXPECT_STREQ(CMessageException::Assertion("VantorDlg", 1234).what(), "Assertion Failure: VantorDlg(1234): ");
    try {
        VANTOR_CHECK(1 + 1 == 3, "BrowseForPath");
        FAIL() << "no exception";
    } catch (const CMessageException& e) {
        EXPECT_EQ(e.Message().rfind("Assertion Failure: BrowseForPath(", 0), 0u) << e.Message();
    }
}
