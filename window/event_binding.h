// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

class Form1;
class LineControl;

// Hands Form1's four events to the line control logic: the open click, the timer tick, the
// exit click (which then calls endProgram) and the unload of a window closed any other way.
// Nothing else in the window does anything.
void bindEvents(Form1 &form, LineControl &logic, std::function<void()> endProgram);
