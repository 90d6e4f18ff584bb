// The wake on POSIX: a shutdown of a socket wakes every wait on it here, so
// the wake has nothing to add and holds no socket.

#include "net/IdWake.h"

TIdWake::TIdWake() = default;
TIdWake::~TIdWake() = default;
void TIdWake::Signal() {}
