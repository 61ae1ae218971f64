// A user at the keyboard and mouse, for end-to-end runs of the window
// program (tests, screenshots): a script of steps is played as Qt input
// events posted to the real widgets, one step every 100 ms, through the
// same handlers a window system's events reach. Like the user, the script
// goes on while a modal window is up and answers it.
//
// Steps, separated by ";" (blanks around a step are dropped):
//   click NAME [X Y] press and release the left button in the middle of the
//                    control NAME ("FORM.CONTROL", or a control name looked
//                    up in the visible windows, the one shown last first),
//                    or at X, Y inside it
//   type TEXT        one key press per character (UTF-8)
//   key KEY          Enter, Tab, Escape, Backspace, Delete, Up, Down, Left,
//                    Right, Home, End, PageUp, PageDown
//   wheel NAME N     N notches of the mouse wheel over NAME (negative: up)
//   hover NAME       the mouse moves onto NAME (leaving the control it was
//                    on, as it does before a click)
//   await NAME       nothing, once NAME is showing and reachable
//   wait MS          nothing for MS milliseconds
//   grab FILE        writes the screen to FILE (PNG)
// Keys go to the modal window when one is up, else to the active window
// when it is one of the program's, else to the window shown last; the
// mouse cannot reach other windows while a modal one is up. A step on a
// control that is not showing, or that a modal window keeps from the
// mouse, waits for it (a window opening, a notice closing) up to 10 s. A step that names no control prints a
// complaint on standard error and the script goes on.
#pragma once

#include <QString>
#include <functional>

#include "ui/form.h"

namespace tornel::ui::qt {

class QtBinding;

// Plays `script` from the event loop, starting after `delay_ms`; runs
// `done` after the last step.
void PlayInputScript(QtBinding& binding, const QString& script, int delay_ms, std::function<void()> done);

// The screen as the user sees it: read back from the window system, or
// (offscreen) the visible windows drawn in the order they were shown.
bool GrabScreen(QtBinding& binding, const QString& file);

}  // namespace tornel::ui::qt
