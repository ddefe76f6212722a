// The comment to the sysop and the poster batch file.
#pragma once

void LeaveComment();
