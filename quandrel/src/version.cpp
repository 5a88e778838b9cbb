/*
 * Reports the library version as a fixed string literal.
 */
#include "quandrel/version.h"

namespace quandrel {
const char* version() { return "0.1.0"; }
} // namespace quandrel
