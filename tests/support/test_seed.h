// SPDX-License-Identifier: MIT
#pragma once

#include <QRandomGenerator>
#include <QString>
#include <QtGlobal>

// The seed of a random simulation: KAMBULOT_SEED repeats a run; otherwise a new one every
// time. Either way it is printed, and every failure names it.
inline quint32 testSeed()
{
    const quint32 seed = qEnvironmentVariableIsSet("KAMBULOT_SEED")
                             ? quint32(qEnvironmentVariable("KAMBULOT_SEED").toULongLong())
                             : QRandomGenerator::global()->generate();
    qInfo("KAMBULOT_SEED=%u", seed);
    return seed;
}
