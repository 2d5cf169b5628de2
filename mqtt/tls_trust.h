// SPDX-License-Identifier: MIT
#pragma once

#include "mqtt_options.h"

#include <QString>

// Why the CA file these options name can't be used, found by loading it as the TLS library
// itself will (OpenSSL, which libmosquitto uses), before anything is opened or sent: a file
// that holds the PEM marker and no certificate OpenSSL can load passes a look at its text, and
// fails only at the connect. Empty when it loads, without TLS, or without a CA file of the
// user's (the system's store is looked up as it is needed).
QString caLoadProblem(const MqttOptions &options);
