// libFuzzer target: the two settings readers, the core's profile reader and
// the encoder's INI reader, over a fuzzed file, section, key and buffer size.
// Every answer must fit its buffer, be terminated, and report its length.
//
// Input: buffer size, section, key and default (NUL-ended), then the file.
#include "core/profilerw.h"
#include "encoder/avcommon.h"
#include "fuzz/fuzz_input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

char g_dir[64];     // private folder of this process
std::string g_file; // the settings file every input is written to

void remove_dir(void)
{
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
}

// buf holds size bytes followed by a guard byte: the answer stays inside,
// is terminated and as long as the reader says.
void check_answer(const std::vector<char> &buf, int size, int ret, bool untouched_ok)
{
    if (ret < 0 || ret > size - 1 || buf[size] != 'G')
        abort();
    size_t len = strnlen(buf.data(), size);
    if (len == (size_t)size) {
        if (!(untouched_ok && ret == 0))
            abort();
        return;
    }
    if (ret > 0 && len != (size_t)ret)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    snprintf(g_dir, sizeof g_dir, "/tmp/korvane_fuzz_settings_XXXXXX");
    if (!mkdtemp(g_dir))
        abort();
    atexit(remove_dir);
    g_file = std::string(g_dir) + "/config.ini";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    int bufsize = in.u8() % 80 + 1;
    std::string section = in.text(64);
    std::string key = in.text(64);
    std::string def = in.text(64);
    std::string text = in.block(16384);

    FILE *f = fopen(g_file.c_str(), "wb");
    if (!f)
        abort();
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);

    // The core's reader takes non-empty names only (its callers pass constants).
    const char *sec = section.empty() ? "config" : section.c_str();
    const char *k = key.empty() ? "ipaddr" : key.c_str();
    std::vector<char> buf(bufsize + 1, 'x');
    buf[bufsize] = 'G';
    int ret = profilerw_read_string(sec, k, buf.data(), bufsize, g_file.c_str());
    check_answer(buf, bufsize, ret, true);
    profilerw_read_int(sec, k, 7, g_file.c_str());

    // The encoder's reader: any names, the default when the key is missing.
    std::fill(buf.begin(), buf.end() - 1, 'x');
    ret = avcommon_read_ini_string(section.c_str(), key.c_str(), def.c_str(), buf.data(),
                                   (size_t)bufsize, g_file.c_str());
    check_answer(buf, bufsize, ret, false);
    avcommon_read_ini_int(section.c_str(), key.c_str(), -1, g_file.c_str());
    return 0;
}
