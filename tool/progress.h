// progress.h: a status line on a terminal while the tool works.
#pragma once

#include <string>

// Turns the status line on when standard error is a terminal and quiet is
// false; otherwise every other call does nothing. The work has steps stages.
void progressStart(bool quiet, int steps);

// Shows the stage's number, label and the time it has run, redrawn while it
// lasts.
void progressBegin(const std::string& label);

// Ends the stage: its line stays when it took a second or more, otherwise
// it is erased.
void progressEnd();
