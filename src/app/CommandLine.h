#pragma once
// The viewer's command line: an optional recording to open and `--writer ADDRESS`, with the
// help and version options every Qt program has. One parser serves the process's start,
// the window's open of the named file and the writer connection.

#include <QString>
#include <QStringList>

class QCommandLineParser;

struct SViewerCommandLine {
    QString file;    // the first non-empty file argument; empty when there is none
    QString writer;  // the address given with --writer; empty when not given
};

// The viewer's options and arguments, as `vantor --help` lists them.
void AddViewerOptions(QCommandLineParser& parser);

// Reads a command line (the program first) leniently: unknown options and a --writer
// without its address are passed over, so the window always gets what can be read.
SViewerCommandLine ParseViewerCommandLine(const QStringList& arguments);

// True when the command line asks only for help or the version: these are answered
// without a display, before the window system is opened.
bool AsksForHelpOrVersion(int argc, char** argv);

// Answers --help, --help-all, --version, and refuses unknown options or a missing value,
// as Qt's parser does (the message on standard error and exit status 1). Needs the
// application object; returns when the window should start.
void ProcessViewerCommandLine();
