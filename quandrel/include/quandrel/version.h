#pragma once

namespace quandrel {
const char* version();
} // namespace quandrel
