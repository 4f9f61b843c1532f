// The table of named commands: the one list of every command the page may call.
#pragma once

#include <vector>

#include "src/shell/dispatcher.hpp"

namespace brevane::shell {

std::vector<Command> command_table();

}  // namespace brevane::shell
