/*
 * Declares the viewer's options once in AddViewerOptions, so the strict check at start-up and the
 * lenient read for the window see the same set. ProcessViewerCommandLine lets Qt's parser answer
 * help and version or refuse bad options, ending the process. ParseViewerCommandLine reads the
 * same options without failing and returns only the file and the writer address.
 * AsksForHelpOrVersion scans the raw argv before any application object exists, so help and
 * version can be answered without a display.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstring>

namespace {
const QString kWriterOption = QStringLiteral("writer");
}

void AddViewerOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Viewer of stenotype writer recordings: the strokes and what every key did, in step."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({kWriterOption,
                      QStringLiteral("The writer to import from and record from in this run: usb (the first "
                                     "writer found), usb:VVVV:PPPP or tcp://HOST:PORT. Without it the profile "
                                     "entry \"Writer\" is used, else usb."),
                      QStringLiteral("address")});
    parser.addPositionalArgument(QStringLiteral("file"),
                                 QStringLiteral("A key-sample recording (.ovxr2) to open; its steno companion "
                                                "(.ovstn) is found, or made from the key samples."),
                                 QStringLiteral("[file]"));
}

SViewerCommandLine ParseViewerCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    AddViewerOptions(parser);
    (void)parser.parse(arguments);  // lenient: what could be read is used all the same
    SViewerCommandLine line;
    // Only the first non-empty positional argument is kept: {"vantor", "", "a.ovxr2", "b.ovxr2"}
    // gives file "a.ovxr2", and "b.ovxr2" is ignored.
    for (const QString& argument : parser.positionalArguments()) {
        if (!argument.isEmpty()) {
            line.file = argument;
            break;
        }
    }
    // Without the option, writer stays empty, which callers take as "not given".
    if (parser.isSet(kWriterOption))
        line.writer = parser.value(kWriterOption);
    return line;
}

bool AsksForHelpOrVersion(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // Arguments after "--" are never checked, so "vantor -- --help" returns false and "--help"
        // is read as a file name.
        if (std::strcmp(a, "--") == 0)
            return false;  // what follows are file names
        // Only whole arguments match, so combined or attached forms such as "-hv" or "--help=x"
        // are not recognised here.
        for (const char* option : {"-h", "-?", "--help", "--help-all", "-v", "--version"}) {
            if (std::strcmp(a, option) == 0)
                return true;
        }
    }
    return false;
}

void ProcessViewerCommandLine()
{
    // The version must be set before process(), since --version prints the application version and
    // exits inside that call.
    QCoreApplication::setApplicationVersion(QStringLiteral(VANTOR_VERSION));
    QCommandLineParser parser;
    AddViewerOptions(parser);
    parser.process(QCoreApplication::arguments());  // help, version and errors end the process here
}
