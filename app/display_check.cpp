/*
 * Judges by two environment variables alone, read afresh on each call.
 */
#include "app/display_check.h"

#include <cstdlib>

namespace tessmar {

namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    // An unset name gives null, so that test must come before value[0].
    return value != nullptr && value[0] != '\0';
}

}  // namespace

bool onlyTextTerminal() { return !isSet("DISPLAY") && !isSet("SDL_VIDEODRIVER"); }

}  // namespace tessmar
