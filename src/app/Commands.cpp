/*
 * Holds two static lookup tables, each built on first use. ResourceString finds the caption text
 * for a command or group-caption id, and AcceleratorTable lists the key combinations and the
 * command ids they issue. Command ids and group-caption ids share one integer space in the string
 * table.
 */
#include "app/Commands.h"

#include <array>
#include <utility>

QString ResourceString(int id)
{
    // The search is linear and returns the first match, so a duplicate id would hide the later
    // entry. An id missing from the table, such as Command::Swallow, gives an empty QString.
    static const std::pair<int, const char*> table[] = {
        {GroupCaption::File, "File"},
        {Command::FileOpen, "Open File..."},
        {Command::Import, "Import Files From Writer..."},
        {Command::Realtime, "Connect Realtime..."},
        {Command::Print, "Print..."},
        {Command::PrintSelection, "Print Selection..."},
        {Command::Help, "Help..."},
        {Command::Quit, "Quit"},
        {GroupCaption::View, "View"},
        {Command::ZoomIn, "Zoom In"},
        {Command::ZoomOut, "Zoom Out"},
        {Command::Font, "Font..."},
        {GroupCaption::Navigation, "Navigation"},
        {Command::GoToTimestamp, "Go To Timestamp..."},
        {Command::FindSteno, "Find Steno..."},
        {Command::FindNext, "Find Next"},
        {Command::SaveCsv, "Save CSV of Selection"},
        {32788, "Debug"},
    };
    for (const auto& [key, text] : table)
        if (key == id)
            return QString::fromUtf8(text);
    return {};
}

std::span<const SAccelerator> AcceleratorTable()
{
    // The array size must match the number of entries: more entries would not compile, and fewer
    // would leave zero-filled entries at the end. Both Ctrl+= and Ctrl++ issue ZoomIn.
    static const std::array<SAccelerator, 12> table = {{
        {Qt::CTRL | Qt::Key_O, Command::FileOpen},
        {Qt::CTRL | Qt::Key_I, Command::Import},
        {Qt::CTRL | Qt::Key_R, Command::Realtime},
        {Qt::CTRL | Qt::Key_Q, Command::Quit},
        // The plus key of the main keyboard: "=" on some layouts, "+" on others.
        {Qt::CTRL | Qt::Key_Equal, Command::ZoomIn},
        {Qt::CTRL | Qt::Key_Plus, Command::ZoomIn},
        {Qt::CTRL | Qt::Key_Minus, Command::ZoomOut},
        {Qt::CTRL | Qt::Key_G, Command::GoToTimestamp},
        {Qt::CTRL | Qt::Key_F, Command::FindSteno},
        {QKeyCombination(Qt::Key_F3), Command::FindNext},
        {QKeyCombination(Qt::Key_Escape), Command::Swallow},
        {QKeyCombination(Qt::Key_Space), Command::Swallow},
    }};
    // The span points into the function's static array, so it stays valid for the rest of the
    // program.
    return table;
}
