// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// Around the toolkit's start: where the display can't be opened (a stale DISPLAY over ssh, an
// X server that has just died) the toolkit prints a page about its plugins and aborts, with a
// core dump. While this lives, that ends instead in one line naming the display and status 1;
// the toolkit's words of a start that went well are passed on once it is over.
class DisplayOpening {
public:
    DisplayOpening(const QString &program, int argc, char *argv[]);
    ~DisplayOpening();
    DisplayOpening(const DisplayOpening &) = delete;
    DisplayOpening &operator=(const DisplayOpening &) = delete;

    // The display the toolkit is about to open, as the user would name it.
    static QString displayName(int argc, char *argv[]);
};
