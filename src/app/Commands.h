#pragma once
// Command ids of the main window, the captions of the task panel (the string table) and
// the keys of the accelerator table.

#include <QKeyCombination>
#include <QString>

#include <span>

namespace Command {
constexpr int FileOpen = 57601;
constexpr int Import = 130;
constexpr int Realtime = 131;
constexpr int Print = 57607;
constexpr int PrintSelection = 32785;
constexpr int Help = 32786;
constexpr int Quit = 132;
constexpr int ZoomIn = 134;
constexpr int ZoomOut = 135;
constexpr int Font = 136;
constexpr int GoToTimestamp = 138;
constexpr int FindSteno = 139;
constexpr int FindNext = 140;
// Esc and Space are bound to this id, which nothing handles: the keys are swallowed.
constexpr int Swallow = 32783;
// Issued by nothing in the window; kept with its caption.
constexpr int SaveCsv = 32787;
}  // namespace Command

// String ids of the panel's group captions.
namespace GroupCaption {
constexpr int File = 129;
constexpr int View = 133;
constexpr int Navigation = 137;
}  // namespace GroupCaption

// The text of a string-table id; empty for an id without text.
QString ResourceString(int id);

struct SAccelerator {
    QKeyCombination key;
    int command;
};

// The accelerator table: active only while the main window is the active window.
std::span<const SAccelerator> AcceleratorTable();
