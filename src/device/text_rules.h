#pragma once
// Text rules of the device services that the shared UTF-8 helpers (support/text.h) lack.

#include <string>
#include <string_view>

namespace device {

// Keeps only the alphabetic and numeric characters (Unicode); broken sequences are dropped.
std::string keep_alnum(std::string_view text);

}  // namespace device
