#include "src/shell/diagnostics.hpp"

namespace brevane::diagnostics {

// Filled in with the log and the ring; until then notes go nowhere.
void note(std::string_view, std::string_view) {}

}  // namespace brevane::diagnostics
