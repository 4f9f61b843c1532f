// The diagnostics log and the ring of recent steps for the problem report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brevane::diagnostics {

// One line "<ms since the first note, 8 wide>ms  <stage>: <detail>" into the ring of
// the last 300 lines and, when diagnostics are on, into the log. Any thread; never fails.
void note(std::string_view stage, std::string_view detail);

}  // namespace brevane::diagnostics
