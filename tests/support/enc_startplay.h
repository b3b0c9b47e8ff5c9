// Start descriptors for encoder tests: a capture-device start ("1") sending
// to the given output address, with the default bit rate of channels x rate
// x 4. Fields not named here are zero.
#pragma once

#include "core/playtypes.h"

#include <string>

startplay enc_make_startplay(const std::string &url, int codec, int channels, int rate, int tasktype);

// A start of a network stream (the server's "http://127.0.0.2:1/stream",
// nothing listening there) of the given task type; other fields zero.
startplay enc_make_networkplay(int tasktype);
