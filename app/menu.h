// The main menu with its status panel: the door's main loop.
#pragma once

[[noreturn]] void RunMainMenu();
