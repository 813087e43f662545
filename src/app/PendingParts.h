#pragma once
// Stand-ins for the components that later work puts into the main window. Each keeps its
// member's place in the window's construction order: replace the type, keep the place.

#include <cstdint>
#include <string>

struct CXR2DocPending {};  // the session document, XR2::CXR2Doc

struct CStenoFilePending {  // the stroke file, XR2::CStenoFile
    bool IsOpen() const { return false; }
};

struct CWriterPending {};  // the writer connection, OvUsb::CKeloUsb

struct SStenoTimePending {  // a stroke record, XR2::SStenoTime
    std::uint32_t keys;
    std::uint32_t time;
};

struct CPresenterPending {  // XR2::CMechanicalNotes and XR2::CDefaultXR2Render
    std::string face = "Courier New";
};
