#pragma once

// What the program's module in the engine's web process (web_process/module.c) answers.

// Asks that process to hand its heap's free pages back.
#define VELMORIAN_GIVE_BACK_FREE_MEMORY "give-back-free-memory"

// Tells the page that its window went out of sight (to the tray); the module gives the memory
// back once the page has settled there, as after a move to another screen.
#define VELMORIAN_WINDOW_HIDDEN "window-hidden"

// The module's folder beside the executable, handed to the engine as its extensions folder.
#define VELMORIAN_WEB_PROCESS_MODULE_DIR "web-process"
