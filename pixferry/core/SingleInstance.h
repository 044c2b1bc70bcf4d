// One main window per user: a second start hands over to the running window.
// "User" is the message layer's endpoint folder, so two sessions with their
// own runtime folders stay apart.
#pragma once

#include <chrono>
#include <string>

#include "UniqueFd.h"

class TSingleInstance {
public:
    // Takes this user's lock for as long as the object lives (the system
    // drops it when the process ends, however it ends).
    TSingleInstance();
    bool LockHeld() const { return static_cast<bool>(Lock); }
    // Why this user has no folder for window endpoints; empty when it has
    // one. Without it no window can be found or made.
    const std::string& FolderProblem() const { return Problem; }

    // Whether another main window of this user runs. If one does, it has
    // been asked to come to the front. Without the lock, waits up to
    // `wait` for the window of the start that holds it.
    bool HandOverToRunningWindow(std::chrono::milliseconds wait) const;

private:
    px::UniqueFd Lock;
    std::string Problem;
};
