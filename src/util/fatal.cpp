#include "util/fatal.h"

namespace quorlith {

void fatal(std::string_view text, std::source_location where) {
    throw FatalError(std::string(text), std::string(where.file_name()) + ":" + std::to_string(where.line()));
}

} // namespace quorlith
