// One QApplication for the widget tests, with the profile in Qt's private test location so
// that no test reads or writes the user's own settings. Each test process has a folder of
// its own there: CTest runs tests in parallel processes, which must not share a profile.

#include "app/Messages.h"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <memory>

namespace {

class CQtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        QStandardPaths::setTestModeEnabled(true);
        m_app = std::make_unique<QApplication>(m_argc, m_argv);
        m_profileDir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                       QStringLiteral("/vantor-test-%1").arg(QCoreApplication::applicationPid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_profileDir);
        SetProfileKey();
    }
    void TearDown() override
    {
        QDir(m_profileDir).removeRecursively();
        m_app.reset();
    }

private:
    int m_argc = 1;
    char m_name[16] = "app_tests";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_app;
    QString m_profileDir;
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CQtEnvironment);

}  // namespace
