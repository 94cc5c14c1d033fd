#pragma once
// Callback shapes shared by every stage. An empty std::function means "absent".
#include <functional>
#include <string>

namespace ombrivo {

using LogFunc = std::function<void(const std::string&)>;
using CancelCheck = std::function<bool()>;
// (step, total_steps, message); step is 1-based.
using ProgressFunc = std::function<void(int, int, const std::string&)>;

// Hands the line to the log callback when there is one; drops it otherwise.
inline void _log(const LogFunc& log, const std::string& message) {
    if (log) log(message);
}

// The text every stage fails with when it notices a confirmed cancel.
inline constexpr const char* CANCELLED_BY_USER = "Cancelled by user";

}  // namespace ombrivo
