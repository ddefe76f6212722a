// The "Press (ENTER) to Continue" pause.
#pragma once

void PressEnter();
