/*
 * Turns error codes into text for users, putting a plain phrase before the system message for a
 * full disk or a full quota.
 */
#include "util/error_text.h"

#include <cerrno>

namespace quorlith {

std::string system_error_text(const std::error_code& ec) {
    if (ec == std::errc::no_space_on_device) return "the disk is full (" + ec.message() + ")";
    if (ec == std::error_condition(EDQUOT, std::generic_category()))
        return "the disk quota is full (" + ec.message() + ")";
    return ec.message();
}

// The errno value is wrapped in generic_category, so both checks in the other overload apply to
// it.
std::string system_error_text(int error) { return system_error_text(std::error_code(error, std::generic_category())); }

} // namespace quorlith
