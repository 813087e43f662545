#include "app/Messages.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>

#include <utility>

namespace {

MessageSink& Sink()
{
    static MessageSink sink;
    return sink;
}

}  // namespace

void ShowMessage(QWidget* parent, EMessageIcon icon, const QString& text)
{
    if (Sink()) {
        Sink()(icon, text);
        return;
    }
    const QMessageBox::Icon boxIcon = icon == EMessageIcon::Error         ? QMessageBox::Critical
                                      : icon == EMessageIcon::Information ? QMessageBox::Information
                                                                          : QMessageBox::Warning;
    QMessageBox box(boxIcon, QStringLiteral("Vantor"), text, QMessageBox::Ok, parent);
    box.exec();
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
    QCoreApplication::setApplicationName(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
}

QString GetProfileString(const QString& section, const QString& entry, const QString& defaultValue)
{
    QSettings settings;
    return settings.value(section + QLatin1Char('/') + entry, defaultValue).toString();
}

void WriteProfileString(const QString& section, const QString& entry, const QString& value)
{
    QSettings settings;
    settings.setValue(section + QLatin1Char('/') + entry, value);
}
