// SPDX-License-Identifier: MIT
#include "line_control.h"

LineControl::LineControl(RS232 &lines, Controls &controls) : m_lines(lines), m_controls(controls) {}
