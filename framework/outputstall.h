// How long the door's output may stand still before the caller counts as gone.
#pragma once

#include <cstdint>

// The policy for the link (SetOutputStallPolicy): output that has not moved
// for longer than the keyboard time-out allows, or while the caller's time
// has run out, is a lost carrier. Time is otherwise only policed while the
// door waits for input, and a caller who stops reading never lets it wait.
bool GiveUpStalledOutput(std::int64_t stalledMs);
