// Small media operations shared by the terminal core and the encoder: the
// start-up registration of the media library and of the program's own formats
// and capture device, the codec-code and sample-rate mappings of the play
// descriptor, the substitution of the server address into a stream address,
// and a few helpers kept for field use (media probe, file reader, trimmer, a
// second INI reader, a 16-bit sample gate).
//
// No state except the sample gate's run counter (whoever calls the gate; the
// system itself never does). Functions return 0 on success and -1 on failure.
#ifndef KORVANE_ENCODER_AVCOMMON_H
#define KORVANE_ENCODER_AVCOMMON_H

#include <cstdint>
extern "C" {
#include <libavcodec/codec_id.h>
}
#include <cstddef>

struct startplay;

#define AVCOMMON_NAME_SIZE 256      // bytes of a descriptor's output name
#define AVCOMMON_INI_LINE 128       // characters read from an INI line at a time
#define AVCOMMON_GATE_MAX_CHANNELS 8

// Registers the library's devices and the program's own formats and capture
// device ("dicap" first among the devices). 0, or -1 when a registration failed.
int avcommon_init(void);

// Codec code of the descriptor/configuration: 1 ADPCM IMA WAV, else ADPCM MS.
enum AVCodecID avcommon_get_codecid(int codec);

// Sample rate of a sample-rate index: 0 16000, 1 22050, 2 24000, 3 32000,
// 4 44100, 5 8000; any other index 16000.
int avcommon_get_samplerate(int index);

// Puts serverip in place of the host of the stream address filename (a
// buffer of AVCOMMON_NAME_SIZE bytes, changed in place), the host found as
// the media library's connections find it (the authority up to the first
// '/', '?' or '#', a user part up to its last '@', a bracketed IPv6 host,
// the port after the host): scheme, port and path stay, a user part is
// dropped. 0 when the address now names serverip as its host, or is left as
// it is because it holds "multicast", has no scheme (a file name), or
// serverip is empty. -1, the address unchanged, when it cannot be made to
// name serverip: no host, text between a bracketed host and its port, a
// serverip that is not one host, or a result that would not fit; the
// address must then not be used.
int avcommon_replace_serverip(char *filename, const char *serverip);

// Opens the media named by desc->filename with the media library and fills
// duration (s), bitrate, samplerate and channels. 0 or -1.
int avcommon_probe_media(startplay *desc);

// Reads up to size bytes of the file at path into buf: the byte count or -1.
int avcommon_read_file(const char *path, void *unused, void *buf, size_t size);

// Removes the white space at both ends of text, in place; returns text.
char *avcommon_trim(char *text);

// INI reader: copies the value of key in [section] of file (or def when the
// key is absent) into value (at most size - 1 characters) and returns its
// length; -1 for a missing argument, size 0 or an unopenable file.
int avcommon_read_ini_string(const char *section, const char *key, const char *def,
                             char *value, size_t size, const char *file);
// Integer twin: atoi of the value (cut to 31 characters), def when the key
// is absent or empty, 0 for a missing argument or an unopenable file.
int avcommon_read_ini_int(const char *section, const char *key, int def, const char *file);

// Replaces long runs of near-silent 16-bit samples (interleaved, len bytes,
// channels 1 to 8) with the fill values of their channel. 0, or -1 for bad
// arguments. The run counter is kept from call to call.
int avcommon_gate_idle_samples(short *samples, int len, int channels);
// Tests only: clears the sample gate's run counter.
void avcommon_reset_gate(void);

// Entry points kept for the module's life cycle; the program's media work
// needs none of them. The device open and read have no device of their own
// to serve (-1), the flush and readiness check have nothing to wait for (0),
// and the release has nothing to free.
int avcommon_open_device(void);
int avcommon_read_device(void);
int avcommon_flush(void);
int avcommon_check_ready(void);
void avcommon_release(void);

#endif
