// libFuzzer target: the option parser of the encoder's option helpers over a
// fuzzed command line, with an option of every kind (string, boolean, int,
// int64, float, functions with one and two arguments, an ending option, the
// "default" catch-all to the named codec and format options) and the number,
// time and log-level parsers behind them. The helpers' exit paths go to an
// exit handler that records the status, so a refusal returns instead of
// ending the run. After each input the collected names are copied onto a
// fresh encoder context.
//
// Input: the command-line words, NUL-separated.
#include "encoder/encopts.h"
#include "fuzz/fuzz_input.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int g_exits;            // exit paths taken by the current input (function options
                        // carry on after theirs, as they cannot report it)
char *g_str;            // -s
int g_bool, g_int;      // -b, -i
int64_t g_int64;        // -l
float g_float;          // -f

void on_exit_path(int status)
{
    if (status != 1)
        abort();
    g_exits++;
}

void opt_duration(const char *arg) { parse_time_or_die("t", arg, 1); }
void opt_date(const char *arg) { parse_time_or_die("date", arg, 0); }
void opt_percent(const char *arg) { parse_number_or_die("p", arg, OPT_INT, 0, 100); }
void opt_error(const char *arg) { print_error("fuzz", (int)strtol(arg, nullptr, 10)); }
void opt_nothing(const char *) {}
void opt_help(const char *);

OptionDef *options()
{
    static OptionDef table[14];
    static bool made;
    if (made)
        return table;
    int i = 0;
    auto add = [&](const char *name, int flags) -> OptionDef & {
        OptionDef &o = table[i++];
        o.name = name;
        o.flags = flags;
        o.help = "help text";
        o.argname = (flags & HAS_ARG) ? "value" : nullptr;
        return o;
    };
    add("s", HAS_ARG | OPT_STRING).u.str_arg = &g_str;
    add("b", OPT_BOOL).u.int_arg = &g_bool;
    add("i", HAS_ARG | OPT_INT).u.int_arg = &g_int;
    add("l", HAS_ARG | OPT_INT64).u.int64_arg = &g_int64;
    add("f", HAS_ARG | OPT_FLOAT).u.float_arg = &g_float;
    add("loglevel", HAS_ARG | OPT_FUNC2).u.func2_arg = opt_loglevel;
    add("t", HAS_ARG).u.func_arg = opt_duration;
    add("date", HAS_ARG).u.func_arg = opt_date;
    add("p", HAS_ARG).u.func_arg = opt_percent;
    add("e", HAS_ARG).u.func_arg = opt_error;
    add("h", 0).u.func_arg = opt_help;
    add("version", OPT_EXIT).u.func_arg = opt_nothing;
    add("default", HAS_ARG | OPT_FUNC2).u.func2_arg = opt_default;
    made = true;
    return table;
}

void opt_help(const char *) { show_help_options(options(), "Options:\n", HAS_ARG, HAS_ARG); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    av_log_set_level(AV_LOG_QUIET);
    encopts_set_exit_handler(on_exit_path);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    std::vector<std::string> words = {"audioencode"};
    while (!in.empty() && words.size() < 64)
        words.push_back(in.text(256));
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);

    // Fresh option contexts for the "default" options.
    AVCodecContext *audio = avcodec_alloc_context3(nullptr);
    AVCodecContext *video = avcodec_alloc_context3(nullptr);
    AVFormatContext *format = avformat_alloc_context();
    encopts_reset();
    encopts_set_codec_opts(AVMEDIA_TYPE_AUDIO, audio);
    encopts_set_codec_opts(AVMEDIA_TYPE_VIDEO, video);
    encopts_set_format_opts(format);
    g_exits = 0;
    g_str = nullptr;

    int ret = parse_options((int)argv.size() - 1, argv.data(), options(), nullptr);
    if (ret != 0 && ret != -1)
        abort();
    // The string option holds a copy of one of the words.
    if (g_str && strlen(g_str) > 256)
        abort();
    av_freep(&g_str);

    AVCodecContext *enc = avcodec_alloc_context3(nullptr);
    set_context_opts(enc, audio, ENCOPTS_FLAG_AUDIO | ENCOPTS_FLAG_ENCODING);
    set_context_opts(enc, video, 0);
    avcodec_free_context(&enc);

    encopts_reset();
    avformat_free_context(format);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}
