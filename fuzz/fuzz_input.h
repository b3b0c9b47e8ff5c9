// Reads a fuzz input as a sequence of fields: fixed-size integers (big-endian)
// and NUL-ended texts. A field past the end of the input reads as zero or as
// an empty text, so every input is a valid sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

struct FuzzInput {
    const uint8_t *p;
    size_t n;

    FuzzInput(const uint8_t *data, size_t size) : p(data), n(data ? size : 0) {}

    bool empty() const { return n == 0; }

    uint64_t bytes(int count)
    {
        uint64_t v = 0;
        for (int i = 0; i < count; i++) {
            v <<= 8;
            if (n > 0) {
                v |= *p++;
                n--;
            }
        }
        return v;
    }
    uint8_t u8() { return (uint8_t)bytes(1); }
    uint16_t u16() { return (uint16_t)bytes(2); }
    uint32_t u32() { return (uint32_t)bytes(4); }
    int32_t i32() { return (int32_t)u32(); }
    int64_t i64() { return (int64_t)bytes(8); }

    // A text up to the next NUL (consumed) or the end, at most max bytes.
    std::string text(size_t max = 4096)
    {
        size_t len = 0;
        while (len < n && len < max && p[len] != 0)
            len++;
        std::string s(reinterpret_cast<const char *>(p), len);
        p += len;
        n -= len;
        if (n > 0 && *p == 0) {
            p++;
            n--;
        }
        return s;
    }

    // Up to max bytes as they are.
    std::string block(size_t max)
    {
        size_t len = n < max ? n : max;
        std::string s(reinterpret_cast<const char *>(p), len);
        p += len;
        n -= len;
        return s;
    }
};
