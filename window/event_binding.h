#pragma once

class Form1;
class LineControl;

// Hands Form1's events to the line control logic; nothing else in the window does anything.
void bindEvents(Form1 &form, LineControl &logic);
