/*
 * Message boxes, question boxes and profile strings. The boxes can be replaced by function-local
 * sinks: when a sink is set, it takes the place of the box entirely.
 */
#include "app/Messages.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>

#include <utility>

namespace {

MessageSink& Sink()
{
    // Created on first use, which avoids depending on the order in which static objects are
    // initialised.
    static MessageSink sink;
    return sink;
}

QuestionSink& Questions()
{
    static QuestionSink sink;
    return sink;
}

QMessageBox::Icon BoxIcon(EMessageIcon icon)
{
    // Any icon other than Error or Information is shown as a warning.
    return icon == EMessageIcon::Error         ? QMessageBox::Critical
           : icon == EMessageIcon::Information ? QMessageBox::Information
                                               : QMessageBox::Warning;
}

}  // namespace

void ShowMessage(QWidget* parent, EMessageIcon icon, const QString& text)
{
    if (Sink()) {
        Sink()(icon, text);
        return;
    }
    QMessageBox box(BoxIcon(icon), QStringLiteral("Vantor"), text, QMessageBox::Ok, parent);
    box.exec();
}

bool AskOkCancel(QWidget* parent, EMessageIcon icon, const QString& text)
{
    if (Questions())
        return Questions()(icon, text);
    QMessageBox box(BoxIcon(icon), QStringLiteral("Vantor"), text, QMessageBox::Ok | QMessageBox::Cancel, parent);
    return box.exec() == QMessageBox::Ok;
}

QuestionSink SetQuestionSink(QuestionSink sink)
{
    // Returns the old sink, so a test can put it back afterwards.
    return std::exchange(Questions(), std::move(sink));
}

MessageSink SetMessageSink(MessageSink sink)
{
    return std::exchange(Sink(), std::move(sink));
}

void ReportException(QWidget* parent, const std::exception& e)
{
    ShowMessage(parent, EMessageIcon::Error, QString::fromUtf8(e.what()));
}

void SetProfileKey()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Orvane, LLC"));
    // "vantor.exe" gives "vantor". Renaming the executable therefore points QSettings at a
    // different profile.
    QCoreApplication::setApplicationName(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
}

QString GetProfileString(const QString& section, const QString& entry, const QString& defaultValue)
{
    QSettings settings;
    // Stored under the key "section/entry". A default-constructed QSettings uses the names set by
    // SetProfileKey, so that call must come first.
    return settings.value(section + QLatin1Char('/') + entry, defaultValue).toString();
}

void WriteProfileString(const QString& section, const QString& entry, const QString& value)
{
    QSettings settings;
    settings.setValue(section + QLatin1Char('/') + entry, value);
}
