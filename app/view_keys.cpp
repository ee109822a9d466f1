/*
 * Keeps the help rows as plain text and joins them, in table order, into two aligned columns; no
 * key is bound here, so a change in viewActionOfKey needs its row edited by hand.
 */
#include "app/view_keys.h"

#include <algorithm>

namespace tessmar {

const CViewKeyHelp VIEW_KEY_HELP[] = {
    {"Escape, closing the window", "end the program"},
    {"left drag", "turn the camera about the scene's centre"},
    {"right or middle drag", "move the camera across the view"},
    {"wheel", "zoom towards the centre, or away"},
    {"W / S, A / D", "move forward / back, left / right"},
    {"arrow keys", "turn the camera where it stands"},
    {"F", "frame the whole scene"},
    {"R", "back to the timed orbit"},
    {"Space", "stop and restart the orbit's clock"},
    {"+ / -", "one reflection more / less"},
    {"L", "hard shadows on / off"},
    {"T / Shift+T", "threads up / down: 1, 2, 4, ... all"},
    {"H", "the heat map of the tree's cost, or the scene"},
    {"O", "figures drawn into the frame, or not"},
    {"F1 or ?", "this help, until the next key"},
    {"F5", "read the scene's file again, camera kept"},
    {"F12", "write the frame to rtrt_view-NNNN.png"},
};

// Computed here because the header declares the array without a size, so sizeof cannot measure it
// elsewhere.
const std::size_t VIEW_KEY_HELP_COUNT = sizeof VIEW_KEY_HELP / sizeof VIEW_KEY_HELP[0];

std::string viewKeysHelpText() {
    std::string text = "Keys and mouse:\n";
    for (std::size_t i = 0; i < VIEW_KEY_HELP_COUNT; ++i) {
        std::string line = std::string("  ") + VIEW_KEY_HELP[i].keys;
        // Effects start at column 31: "  Escape, closing the window" is 28 characters and gets 3
        // spaces. Keys too long for that still keep one space, and resize never cuts them.
        line.resize(std::max<std::size_t>(line.size() + 1, 31), ' ');
        text += line + VIEW_KEY_HELP[i].effect + "\n";
    }
    return text;
}

}  // namespace tessmar
