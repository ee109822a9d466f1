// The keys and mouse of rtrt_view as its user reads them: one table that
// both the --help text and the help drawn over the frame (F1) are made from.
#pragma once

#include <cstddef>
#include <string>

namespace tessmar {

// One line of the table: the keys or mouse action, and what it does.
struct CViewKeyHelp {
    const char* keys;
    const char* effect;
};

extern const CViewKeyHelp VIEW_KEY_HELP[];
extern const std::size_t VIEW_KEY_HELP_COUNT;

// "Keys and mouse:" then the table, one line each with the effects in a
// column, ending in a newline.
std::string viewKeysHelpText();

}  // namespace tessmar
