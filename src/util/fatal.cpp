#include "util/fatal.h"

namespace quorlith {

void fatal(std::string_view text) { throw FatalError(std::string(text)); }

} // namespace quorlith
