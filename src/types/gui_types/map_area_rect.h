#pragma once

namespace quorlith {

// A map window's map area, in GUI points; screen y grows downwards.
struct MapAreaRect {
    float left = 0.0f;
    float top = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

} // namespace quorlith
