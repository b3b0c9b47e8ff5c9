// Live encoder (see audioencode.h). Work in progress: the start is refused
// until the capture and output paths land.
#include "encoder/audioencode.h"

#include <atomic>

// Encoder state; UDP thread writes 1/0, encoder thread writes -1.
static std::atomic<int> encode_state{ENCODE_STATE_IDLE};

int encode_start(startplay *pstartplay)
{
    (void)pstartplay;
    return -1;
}

int encode_stop(void)
{
    int expected = ENCODE_STATE_RUNNING;
    encode_state.compare_exchange_strong(expected, ENCODE_STATE_STOPPING);
    return 0;
}

int encode_main_encode(void) { return 0; }
int encode_run(void) { return 0; }
int encode_get_state(void) { return encode_state.load(); }
int encode_wait(int timeout_ms) { (void)timeout_ms; return 0; }

static encode_options encode_opts = {5000, 1};
void encode_get_options(encode_options *opts) { *opts = encode_opts; }
void encode_set_options(const encode_options *opts) { encode_opts = *opts; }
void encode_get_stats(encode_stats *st) { *st = encode_stats{}; }
