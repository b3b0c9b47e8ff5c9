// Option helpers of the encoder (see encopts.h).
#include "encoder/encopts.h"

#include "encoder/formatregistry.h"

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavcodec/bsf.h>
#include <libavutil/avstring.h>
#include <libavutil/eval.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libswresample/swresample.h>
}
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define ENCOPTS_VALUE_SIZE 256

// Option names collected by opt_default, in order. Encoder start-up thread.
static std::vector<std::string> g_opt_names;
// Option contexts per media type and for formats, made by the caller (none in
// the system); not owned.
static AVCodecContext *g_codec_opts[AVMEDIA_TYPE_NB];
static AVFormatContext *g_format_opts;
// Called in place of exit() when set (tests and fuzz targets only).
static void (*g_exit_handler)(int status);

void encopts_set_exit_handler(void (*fn)(int status))
{
    g_exit_handler = fn;
}

// Ends the process with status, or hands it to the installed handler and
// returns, so that the caller returns an error.
static void encopts_exit(int status)
{
    if (g_exit_handler) {
        g_exit_handler(status);
        return;
    }
    exit(status);
}

void encopts_set_codec_opts(enum AVMediaType type, AVCodecContext *ctx)
{
    if (type >= 0 && type < AVMEDIA_TYPE_NB)
        g_codec_opts[type] = ctx;
}

AVCodecContext *encopts_get_codec_opts(enum AVMediaType type)
{
    return type >= 0 && type < AVMEDIA_TYPE_NB ? g_codec_opts[type] : nullptr;
}

void encopts_set_format_opts(AVFormatContext *ctx)
{
    g_format_opts = ctx;
}

void encopts_reset(void)
{
    g_opt_names.clear();
    for (auto &c : g_codec_opts)
        c = nullptr;
    g_format_opts = nullptr;
}

int encopts_collected_count(void)
{
    return (int)g_opt_names.size();
}

int set_context_opts(void *ctx, void *opt_ctx, int flags)
{
    int ret = flags;
    for (const std::string &name : g_opt_names) {
        if (!opt_ctx || !ctx) {
            ret = AVERROR_OPTION_NOT_FOUND;
            continue;
        }
        const AVOption *o = av_opt_find(opt_ctx, name.c_str(), nullptr, 0, 0);
        uint8_t *val = nullptr;
        if (!o || av_opt_get(opt_ctx, name.c_str(), 0, &val) < 0 || !val) {
            ret = AVERROR_OPTION_NOT_FOUND;
            continue;
        }
        ret = 0;
        if ((o->flags & flags) == flags)
            ret = av_opt_set(ctx, name.c_str(), reinterpret_cast<const char *>(val), 0);
        av_free(val);
    }
    return ret;
}

// Sets opt on ctx when ctx has it with the given flags: 1 set, 0 not there,
// -1 an invalid value (after the exit path).
static int try_set(void *ctx, const char *opt, const char *arg, int flags)
{
    if (!ctx)
        return 0;
    const AVOption *o = av_opt_find(ctx, opt, nullptr, flags, 0);
    if (!o || (flags && (o->flags & flags) != flags))
        return 0;
    if (av_opt_set(ctx, opt, arg, 0) < 0) {
        fprintf(stderr, "Invalid value '%s' for option '%s'\n", arg, opt);
        encopts_exit(1);
        return -1;
    }
    return 1;
}

int opt_default(const char *opt, const char *arg)
{
    static const int type_flags[] = {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0,
                                     AV_OPT_FLAG_SUBTITLE_PARAM, 0};
    if (!opt || !arg)
        return -1;
    int found = 0;
    for (int type = 0; type < AVMEDIA_TYPE_NB && type < 5; type++) {
        if (!type_flags[type])
            continue;
        int r = try_set(g_codec_opts[type], opt, arg, type_flags[type]);
        if (r < 0)
            return -1;
        if (r > 0)
            found = 1;
    }
    if (!found && g_format_opts)
        found = try_set(g_format_opts, opt, arg, 0);
    if (!found && (opt[0] == 'a' || opt[0] == 'v' || opt[0] == 's')) {
        enum AVMediaType t = opt[0] == 'a' ? AVMEDIA_TYPE_AUDIO
                           : opt[0] == 'v' ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_SUBTITLE;
        found = try_set(g_codec_opts[t], opt + 1, arg, 0);
    }
    if (found <= 0)
        return -1;
    g_opt_names.emplace_back(opt);
    if ((g_codec_opts[AVMEDIA_TYPE_VIDEO] && g_codec_opts[AVMEDIA_TYPE_VIDEO]->debug) ||
        (g_format_opts && g_format_opts->debug))
        av_log_set_level(AV_LOG_DEBUG);
    return 0;
}

int opt_loglevel(const char *opt, const char *arg)
{
    static const struct {
        const char *name;
        int level;
    } levels[] = {
        {"quiet", AV_LOG_QUIET}, {"panic", AV_LOG_PANIC}, {"fatal", AV_LOG_FATAL},
        {"error", AV_LOG_ERROR}, {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},
        {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG},
    };
    for (const auto &l : levels) {
        if (!strcmp(l.name, arg)) {
            av_log_set_level(l.level);
            return 0;
        }
    }
    char *tail;
    errno = 0;
    long level = strtol(arg, &tail, 10);
    if (*arg && !*tail && errno == 0 && level >= INT32_MIN && level <= INT32_MAX) {
        av_log_set_level((int)level);
        return 0;
    }
    fprintf(stderr, "Invalid loglevel \"%s\". Possible levels are numbers or:\n", arg);
    for (const auto &l : levels)
        fprintf(stderr, "\"%s\"\n", l.name);
    encopts_exit(1);
    return -1;
}

int read_yesno(void)
{
    int c = getchar();
    int yesno = (toupper(c) == 'Y');
    while (c != '\n' && c != EOF)
        c = getchar();
    return yesno;
}

void show_formats(void)
{
    printf("File formats:\n");
    // Our own formats first (they are consulted first), then the library's.
    unsigned it = 0;
    while (const fmtreg_demuxer *d = fmtreg_device_iterate(&it))
        printf(" %s%s %-15s %s\n", "D", " ", d->name, d->long_name ? d->long_name : "");
    it = 0;
    while (const fmtreg_demuxer *d = fmtreg_demuxer_iterate(&it))
        printf(" %s%s %-15s %s\n", "D", fmtreg_find_muxer(d->name) ? "E" : " ", d->name,
               d->long_name ? d->long_name : "");
    it = 0;
    while (const fmtreg_muxer *m = fmtreg_muxer_iterate(&it))
        if (!fmtreg_find_demuxer(m->name))
            printf(" %s%s %-15s %s\n", " ", "E", m->name, m->long_name ? m->long_name : "");
    void *opaque = nullptr;
    while (const AVInputFormat *f = av_demuxer_iterate(&opaque))
        printf(" %s%s %-15s %s\n", "D", " ", f->name, f->long_name ? f->long_name : "");
    opaque = nullptr;
    while (const AVOutputFormat *f = av_muxer_iterate(&opaque))
        printf(" %s%s %-15s %s\n", " ", "E", f->name, f->long_name ? f->long_name : "");

    printf("Codecs:\n");
    opaque = nullptr;
    while (const AVCodec *c = av_codec_iterate(&opaque)) {
        const char *type = c->type == AVMEDIA_TYPE_VIDEO ? "V"
                         : c->type == AVMEDIA_TYPE_AUDIO ? "A"
                         : c->type == AVMEDIA_TYPE_SUBTITLE ? "S" : "?";
        printf(" %s%s%s%s%s%s %-15s %s\n", av_codec_is_decoder(c) ? "D" : " ",
               av_codec_is_encoder(c) ? "E" : " ", type,
               (c->capabilities & AV_CODEC_CAP_DRAW_HORIZ_BAND) ? "S" : " ",
               (c->capabilities & AV_CODEC_CAP_DR1) ? "D" : " ",
               " ", c->name,
               c->long_name ? c->long_name : "");
    }
    printf("\nBitstream filters:\n");
    opaque = nullptr;
    while (const AVBitStreamFilter *b = av_bsf_iterate(&opaque))
        printf(" %s", b->name);
    printf("\nSupported file protocols:\n");
    opaque = nullptr;
    while (const char *p = avio_enum_protocols(&opaque, 0))
        printf(" %s:", p);
    printf("\n\nFrame size, frame rate abbreviations:\n ntsc pal qntsc qpal sntsc spal film ntsc-film sqcif qcif cif 4cif\n");
    printf("\nNote, the names of encoders and decoders do not always match, so there are\n"
           "several cases where the above table shows encoder only or decoder only entries\n"
           "even though both encoding and decoding are supported. For example, the h263\n"
           "decoder corresponds to the h263 and h263p encoders, for file formats it is even\n"
           "worse.\n");
}

void show_license(void)
{
    printf("%s is free software; you can redistribute it and/or\n"
           "modify it under the terms of the GNU Lesser General Public\n"
           "License as published by the Free Software Foundation; either\n"
           "version 2.1 of the License, or (at your option) any later version.\n\n"
           "%s is distributed in the hope that it will be useful,\n"
           "but WITHOUT ANY WARRANTY; without even the implied warranty of\n"
           "MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the GNU\n"
           "Lesser General Public License for more details.\n\n"
           "You should have received a copy of the GNU Lesser General Public\n"
           "License along with %s; if not, write to the Free Software\n"
           "Foundation, Inc., 51 Franklin Street, Fifth Floor, Boston, MA 02110-1301 USA\n",
           ENCOPTS_PROGRAM_NAME, ENCOPTS_PROGRAM_NAME, ENCOPTS_PROGRAM_NAME);
}

static void print_lib(FILE *out, int indent, const char *name, unsigned built, unsigned found)
{
    fprintf(out, "%slib%-10s %2d.%2d.%2d / %2d.%2d.%2d\n", indent ? "  " : "", name,
            built >> 16, (built >> 8) & 0xFF, built & 0xFF, found >> 16, (found >> 8) & 0xFF,
            found & 0xFF);
}

void print_all_lib_versions(FILE *outstream, int indent)
{
    print_lib(outstream, indent, "avutil", LIBAVUTIL_VERSION_INT, avutil_version());
    print_lib(outstream, indent, "avcodec", LIBAVCODEC_VERSION_INT, avcodec_version());
    print_lib(outstream, indent, "avformat", LIBAVFORMAT_VERSION_INT, avformat_version());
    print_lib(outstream, indent, "avdevice", LIBAVDEVICE_VERSION_INT, avdevice_version());
    print_lib(outstream, indent, "swresample", LIBSWRESAMPLE_VERSION_INT, swresample_version());
}

void show_version(void)
{
    printf("%s %s\n", ENCOPTS_PROGRAM_NAME, av_version_info());
    print_all_lib_versions(stdout, 0);
}

void show_banner(void)
{
    fprintf(stderr, "%s version %s, Copyright (c) 2000-2009 Fabrice Bellard, et al.\n",
            ENCOPTS_PROGRAM_NAME, av_version_info());
    fprintf(stderr, "  configuration: %s\n", avformat_configuration());
    print_all_lib_versions(stderr, 1);
    fprintf(stderr, "  built on " __DATE__ " " __TIME__ ", gcc: " __VERSION__ "\n");
}

void print_error(const char *filename, int err)
{
    char text[128];
    switch (err) {
    case AVERROR(EPROTONOSUPPORT):
        fprintf(stderr, "%s: Unsupported network protocol\n", filename);
        break;
    case AVERROR_INVALIDDATA:
        fprintf(stderr, "%s: Error while parsing header\n", filename);
        break;
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR_MUXER_NOT_FOUND:
        fprintf(stderr, "%s: Unknown format\n", filename);
        break;
    case AVERROR(EDOM):
        fprintf(stderr, "%s: Incorrect image filename syntax.\n"
                        "Use '%%d' to specify the image number:\n"
                        "  for img1.jpg, img2.jpg, ..., use 'img%%d.jpg';\n"
                        "  for img001.jpg, img002.jpg, ..., use 'img%%03d.jpg'.\n", filename);
        break;
    case AVERROR(ENOMEM):
        fprintf(stderr, "%s: memory allocation error occurred\n", filename);
        break;
    case AVERROR(EIO):
        av_strerror(err, text, sizeof text);
        fprintf(stderr, "%s: %s\n", filename, text);
        break;
    case AVERROR(ENOENT):
        fprintf(stderr, "%s: no such file or directory\n", filename);
        break;
    default:
        fprintf(stderr, "%s: Error while opening file\n", filename);
        break;
    }
}

void show_help_options(const OptionDef *options, const char *msg, int mask, int value)
{
    int first = 1;
    for (const OptionDef *po = options; po && po->name; po++) {
        if ((po->flags & mask) != value)
            continue;
        if (first) {
            printf("%s", msg);
            first = 0;
        }
        std::string name = po->name;
        if (po->flags & HAS_ARG) {
            name += " ";
            name += po->argname ? po->argname : "";
        }
        printf("-%-17s  %s\n", name.c_str(), po->help ? po->help : "");
    }
}

int64_t parse_time_or_die(const char *context, const char *timestr, int is_duration)
{
    int64_t us = 0;
    if (av_parse_time(&us, timestr, is_duration) < 0) {
        fprintf(stderr, "Invalid %s value for %s: %s\n",
                is_duration ? "duration" : "date", context, timestr);
        encopts_exit(1);
        return 0;
    }
    return us;
}

// The number in numstr into *out: 0, or -1 after the message on standard error.
static int parse_number(const char *context, const char *numstr, int type, double min, double max,
                        double *out)
{
    char *tail;
    const char *error;
    double d = av_strtod(numstr, &tail);
    // Not a number passes every comparison below, and no integer holds it.
    if (*tail || std::isnan(d))
        error = "Expected number for %s but found: %s\n";
    else if (d < min || d > max || (type == OPT_INT64 && d >= 9223372036854775808.0))
        error = "The value for %s was %s which is not within %f - %f\n";
    else if (type == OPT_INT64 && (int64_t)d != d)
        error = "Expected int64 for %s but found %s\n";
    else {
        *out = d;
        return 0;
    }
    fprintf(stderr, error, context, numstr, min, max);
    return -1;
}

double parse_number_or_die(const char *context, const char *numstr, int type, double min, double max)
{
    double d = 0;
    if (parse_number(context, numstr, type, min, max, &d) < 0) {
        encopts_exit(1);
        return 0;
    }
    return d;
}

static const OptionDef *find_option(const OptionDef *po, const char *name)
{
    while (po && po->name) {
        if (!strcmp(name, po->name))
            return po;
        po++;
    }
    return nullptr;
}

int parse_options(int argc, char **argv, const OptionDef *options,
                  void (*parse_arg_function)(const char *))
{
    int handleoptions = 1;
    for (int optindex = 1; optindex < argc;) {
        const char *opt = argv[optindex++];
        if (handleoptions && opt[0] == '-' && opt[1] != '\0') {
            if (opt[1] == '-' && opt[2] == '\0') {
                handleoptions = 0;
                continue;
            }
            opt++;
            const OptionDef *po = find_option(options, opt);
            if (!po)
                po = find_option(options, "default");
            if (!po) {
                fprintf(stderr, "%s: unrecognized option '%s'\n", argv[0], opt);
                return -1;
            }
            const char *arg = nullptr;
            if (po->flags & HAS_ARG) {
                if (optindex >= argc) {
                    fprintf(stderr, "%s: missing argument for option '%s'\n", argv[0], opt);
                    return -1;
                }
                arg = argv[optindex++];
            }
            double d = 0;
            if (po->flags & OPT_STRING) {
                // The last of repeated values wins; the earlier one is freed.
                av_freep(po->u.str_arg);
                *po->u.str_arg = av_strdup(arg);
            } else if (po->flags & OPT_BOOL) {
                *po->u.int_arg = 1;
            } else if (po->flags & OPT_INT) {
                if (parse_number(opt, arg, OPT_INT64, INT32_MIN, INT32_MAX, &d) < 0)
                    goto die;
                *po->u.int_arg = (int)d;
            } else if (po->flags & OPT_INT64) {
                if (parse_number(opt, arg, OPT_INT64, INT64_MIN, INT64_MAX, &d) < 0)
                    goto die;
                *po->u.int64_arg = (int64_t)d;
            } else if (po->flags & OPT_FLOAT) {
                if (parse_number(opt, arg, OPT_FLOAT, -INFINITY, INFINITY, &d) < 0)
                    goto die;
                *po->u.float_arg = (float)d;
            } else if (po->flags & OPT_FUNC2) {
                if (po->u.func2_arg(opt, arg) < 0) {
                    fprintf(stderr, "%s: invalid value '%s' for option '%s'\n", argv[0], arg, opt);
                    return -1;
                }
            } else if (po->u.func_arg) {
                po->u.func_arg(arg);
            }
            if (po->flags & OPT_EXIT)
                return -1;
        } else if (parse_arg_function) {
            parse_arg_function(opt);
        }
    }
    return 0;
die:
    encopts_exit(1);
    return -1;
}
