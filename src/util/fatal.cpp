/*
 * Raises a FatalError with the text and a "file:line" location, such as "io.cpp:42".
 */
#include "util/fatal.h"

namespace quorlith {

void fatal(std::string_view text, const char* file, unsigned line) {
    throw FatalError(std::string(text), std::string(file) + ":" + std::to_string(line));
}

} // namespace quorlith
