// Broadcast-server peer for tests (being written).
#include "tests/support/serverpeer.h"
