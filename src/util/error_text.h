#pragma once
// The text of a failed system call, for messages the user reads.

#include <string>
#include <system_error>

namespace quorlith {

// The system's text, with a want of space said in plain words first: "No space left on
// device" at the end of a long path is easy to take for one more detail.
std::string system_error_text(const std::error_code& ec);
// The same for an errno value.
std::string system_error_text(int error);

} // namespace quorlith
