// In-memory I/O for encoder tests: an output that keeps every byte and the
// size of every write reaching it, and an input over a byte vector, seekable
// or streamed. Each owns its AVIOContext (and the context's buffer); the
// context's opaque pointer is the object itself, so neither may be copied
// or moved. Used by one test thread at a time.
#pragma once

extern "C" {
#include <libavformat/avio.h>
}
#include <cstddef>
#include <cstdint>
#include <vector>

// Output over memory that records the size of every write reaching it.
struct MemSink {
    std::vector<uint8_t> data;
    std::vector<int> writes;
    AVIOContext *pb = nullptr;

    MemSink();
    ~MemSink();
    MemSink(const MemSink &) = delete;
    MemSink &operator=(const MemSink &) = delete;
};

// Input over memory; without seeking when seekable is false.
struct MemSource {
    std::vector<uint8_t> data;
    size_t pos = 0;
    AVIOContext *pb = nullptr;

    explicit MemSource(std::vector<uint8_t> d, bool seekable = true);
    ~MemSource();
    MemSource(const MemSource &) = delete;
    MemSource &operator=(const MemSource &) = delete;
};
