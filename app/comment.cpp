// PLACEHOLDER until the comment module is written: leaving a comment does
// nothing yet, so that the door links and runs its other parts.
#include "comment.h"

void LeaveComment() {}
