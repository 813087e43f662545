#pragma once
// Stand-ins for the components that later work puts into the main window. Each keeps its
// member's place in the window's construction order: replace the type, keep the place.

struct CWriterPending {};  // the writer connection, OvUsb::CKeloUsb
