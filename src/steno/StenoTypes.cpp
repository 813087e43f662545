/*
 * Holds the fallback layout, built on the first call and shared by every later caller.
 */
#include "steno/StenoTypes.h"

namespace XR2 {

const SStenoLayout& DefaultStenoLayout() {
    static const SStenoLayout layout = {
        "STKPWHRAO*EUFRPBLGTSDZ#(!",
        "12K3W4R50*EU6R7B8G9SDZ#(!",
        7, 5, 10, 0,
    };
    return layout;
}

}  // namespace XR2
