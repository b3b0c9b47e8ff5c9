// Broadcast-server peer for tests.
#pragma once
