#pragma once
// Helpers for widget tests. (QTest's QTRY_ and QCOMPARE macros report to QTest's own log,
// which GoogleTest does not see, so tests wait with these instead.)

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

// Shows a top-level widget and waits until it is the application's active window. (A
// dialog's platform window already counts as active while its parent is.)
inline ::testing::AssertionResult ShowActive(QWidget& w)
{
    w.show();
    w.activateWindow();
    if (QTest::qWaitFor([&] { return QApplication::activeWindow() == &w; }, 5000))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the window did not become active";
}

template <typename Condition>
::testing::AssertionResult WaitUntil(Condition condition, const char* what)
{
    if (QTest::qWaitFor(condition, 5000))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "timed out waiting until " << what;
}
