// Option helpers of the encoder, program name "audioencode". The live encoder
// calls only set_context_opts, which copies the collected named options from
// an option context onto its encoder context; names are collected only by
// opt_default, which the system never calls, so in the system the call
// changes nothing. The other helpers (version and licence texts, format list,
// option and number parsers) are kept for command-line use.
//
// State: the collected option names and the option contexts, file-level,
// touched by the thread that sets options up (the encoder's start-up).
#ifndef KORVANE_ENCODER_ENCOPTS_H
#define KORVANE_ENCODER_ENCOPTS_H

#include <cstdint>
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#define ENCOPTS_PROGRAM_NAME "audioencode"

// Option flags of set_context_opts (the library's option flags).
#define ENCOPTS_FLAG_ENCODING 0x0001        // AV_OPT_FLAG_ENCODING_PARAM
#define ENCOPTS_FLAG_AUDIO 0x0008           // AV_OPT_FLAG_AUDIO_PARAM

// Option table flags (OptionDef::flags).
#define HAS_ARG 0x0001
#define OPT_BOOL 0x0002
#define OPT_STRING 0x0008
#define OPT_INT 0x0080
#define OPT_FLOAT 0x0100
#define OPT_FUNC2 0x0400
#define OPT_INT64 0x0800
#define OPT_EXIT 0x1000

struct OptionDef {
    const char *name;
    int flags;
    union {
        void (*func_arg)(const char *);
        int *int_arg;
        char **str_arg;
        float *float_arg;
        int (*func2_arg)(const char *, const char *);
        int64_t *int64_arg;
    } u;
    const char *help;
    const char *argname;
};

// For each collected option name, copies its value from opt_ctx to ctx when
// the option carries all of flags. Returns flags when no name is collected,
// else the result of the last look-up or setting. ctx and opt_ctx are
// AVClass-enabled structs (codec contexts); opt_ctx may be NULL.
int set_context_opts(void *ctx, void *opt_ctx, int flags);

// Option contexts opt_default writes to, made by the caller that wants named
// options (none in the system). type is an AVMediaType (video to attachment).
void encopts_set_codec_opts(enum AVMediaType type, AVCodecContext *ctx);
void encopts_set_format_opts(AVFormatContext *ctx);
// The option context of a media type set above, or NULL.
AVCodecContext *encopts_get_codec_opts(enum AVMediaType type);
// Tests only: forgets the collected names and the option contexts.
void encopts_reset(void);
int encopts_collected_count(void);

// Tests and fuzz targets only: the helpers that end the process (an invalid
// value, log level, time or number) call fn with the exit status in place of
// exit(); when fn returns, the helper returns an error instead (-1; 0 from
// parse_time_or_die and parse_number_or_die). NULL restores exit().
void encopts_set_exit_handler(void (*fn)(int status));

// Sets option name on the option contexts that know it and collects the name.
// 0, -1 when no context knows it; an invalid value ends the process with 1.
int opt_default(const char *opt, const char *arg);
// Sets the library's log level by name or number; anything else ends the
// process with 1. Returns 0.
int opt_loglevel(const char *opt, const char *arg);

int read_yesno(void);
void show_formats(void);
void show_license(void);
void print_all_lib_versions(FILE *outstream, int indent);
void show_version(void);
void show_banner(void);
void print_error(const char *filename, int err);
void show_help_options(const OptionDef *options, const char *msg, int mask, int value);
int64_t parse_time_or_die(const char *context, const char *timestr, int is_duration);
double parse_number_or_die(const char *context, const char *numstr, int type, double min, double max);
// Walks argv against options; -1 for a missing argument, an unknown option
// or an OPT_EXIT entry, else 0. Other arguments go to parse_arg_function.
// A value that is not a number (or out of range) for a number option ends the
// process with 1. A string option's target must be NULL or hold an av_malloc'ed
// text: a repeated option frees the previous value.
int parse_options(int argc, char **argv, const OptionDef *options,
                  void (*parse_arg_function)(const char *));

#endif
