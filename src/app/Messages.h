#pragma once
// Message boxes and the user's profile of the window side.

#include <QString>

#include <exception>
#include <functional>

class QWidget;

enum class EMessageIcon { Error, Information, Warning };

// Shows a message box with the icon. Tests put a sink in place of the boxes.
void ShowMessage(QWidget* parent, EMessageIcon icon, const QString& text);
using MessageSink = std::function<void(EMessageIcon, const QString&)>;
// Returns the previous sink; an empty one brings the boxes back.
MessageSink SetMessageSink(MessageSink sink);

// Shows a question box with the icon and OK and Cancel buttons: true for OK. Tests put a
// sink that answers in place of the boxes.
bool AskOkCancel(QWidget* parent, EMessageIcon icon, const QString& text);
using QuestionSink = std::function<bool(EMessageIcon, const QString&)>;
QuestionSink SetQuestionSink(QuestionSink sink);

// The error box of an exception that reached a handler.
void ReportException(QWidget* parent, const std::exception& e);

// The profile: organisation "Orvane, LLC", application = the executable's base name.
void SetProfileKey();
QString GetProfileString(const QString& section, const QString& entry, const QString& defaultValue);
void WriteProfileString(const QString& section, const QString& entry, const QString& value);
