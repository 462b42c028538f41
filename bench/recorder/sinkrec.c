/*
 * sinkrec: records a PulseAudio source (normally a sink's monitor) and writes,
 * beside the raw samples, anchor points that tie recorded frame indices to
 * CLOCK_REALTIME.
 *
 *   sinkrec -o PREFIX [-d SOURCE] [-t SECONDS] [-l LATENCY_US] [-i INTERVAL_US]
 *
 * PREFIX.raw      interleaved s16le frames at the source's own rate and
 *                 channel count (no resampling: the stream takes them fixed)
 * PREFIX.anchors  text, one record per line (times are ns since the epoch):
 *   # key value              recording parameters
 *   A frames t_read          after a chunk: frames received so far, and the
 *                            clock when the read callback ran (an upper bound
 *                            of the time the last frame left the sink)
 *   T frame t_send t_server t_recv sink_us source_us write_index
 *                            one timing snapshot: `frame` (fractional) is the
 *                            frame the sink was playing at the snapshot; the
 *                            snapshot lies in [t_send, t_server], because the
 *                            request left after t_send and the server read
 *                            its clock after taking the snapshot
 *   H frames bytes           a hole in the stream, filled with silence
 *
 * Why the T frame is computed as it is: the server's record queue holds
 * write_index bytes, source_us covers the bytes between the source and that
 * queue, and for a monitor the sink had rendered sink_us ahead of its own
 * playback clock. So write_index + source_us is the newest captured frame and
 * it plays sink_us later than the snapshot; subtracting sink_us gives the frame
 * playing at the snapshot. That is the same reading PulseAudio's own
 * pa_stream_get_time() makes, minus its transport guess.
 *
 * Prints "ready" on stdout once the first chunk has arrived, so a caller can
 * start what it wants to record only then.
 *
 * Exits non-zero when the recording is not whole: the server or stream
 * failed, or a write to either file did not reach it (a full disk would
 * otherwise leave a short recording that passes for a good one).
 */
#define _POSIX_C_SOURCE 200809L
#include "pulse_tool.h"

#include <pulse/pulseaudio.h>

#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

struct rec {
    pa_mainloop *ml;
    pa_context *ctx;
    pa_stream *st;
    const char *device;
    struct pulse_tool_file raw;
    struct pulse_tool_file anchors;
    pa_sample_spec ss;
    size_t frame_size;
    uint64_t frames;
    uint64_t stop_frames; /* 0: run until a signal */
    int64_t interval_ns;
    int64_t last_query_ns;
    int64_t query_send_ns;
    int query_pending;
    uint32_t latency_us;
    int ready_said;
    int stopping;
    int exit_code;
    uint64_t chunks, snapshots, unsynced, holes;
};

static void finish(struct rec *r, int code)
{
    if (r->stopping)
        return;
    r->stopping = 1;
    r->exit_code = code;
    if (r->st)
        pa_stream_disconnect(r->st);
    pa_mainloop_quit(r->ml, code);
}

/* Ends the recording at the first write that failed. */
static int files_failed(struct rec *r)
{
    int raw = pulse_tool_failed("sinkrec", &r->raw);
    int anchors = pulse_tool_failed("sinkrec", &r->anchors);
    if (!raw && !anchors)
        return 0;
    finish(r, 1);
    return 1;
}

static void on_timing(pa_stream *s, int success, void *userdata)
{
    struct rec *r = userdata;
    int64_t t_recv = now_ns();
    r->query_pending = 0;
    if (!success || r->stopping)
        return;
    const pa_timing_info *ti = pa_stream_get_timing_info(s);
    if (!ti || ti->write_index_corrupt)
        return;
    int64_t t_server = (int64_t)ti->timestamp.tv_sec * 1000000000 + (int64_t)ti->timestamp.tv_usec * 1000;
    if (!ti->synchronized_clocks) {
        /* The timestamp is then the library's guess, not the server's clock:
         * it would not bound the snapshot, so it is no anchor. */
        r->unsynced++;
        return;
    }
    double rate = r->ss.rate;
    double frame = (double)ti->write_index / (double)r->frame_size + (double)ti->source_usec * rate / 1e6 -
                   (double)ti->sink_usec * rate / 1e6;
    fprintf(r->anchors.f, "T %.3f %" PRId64 " %" PRId64 " %" PRId64 " %" PRIu64 " %" PRIu64 " %" PRId64 "\n",
            frame, r->query_send_ns, t_server, t_recv, (uint64_t)ti->sink_usec, (uint64_t)ti->source_usec,
            ti->write_index);
    r->snapshots++;
    files_failed(r);
}

static void maybe_query(struct rec *r, int64_t t)
{
    if (r->query_pending || t - r->last_query_ns < r->interval_ns)
        return;
    r->query_send_ns = now_ns();
    pa_operation *o = pa_stream_update_timing_info(r->st, on_timing, r);
    if (!o)
        return;
    pa_operation_unref(o);
    r->query_pending = 1;
    r->last_query_ns = r->query_send_ns;
}

static void on_read(pa_stream *s, size_t nbytes, void *userdata)
{
    struct rec *r = userdata;
    (void)nbytes;
    int64_t t_read = now_ns();
    while (pa_stream_readable_size(s) > 0) {
        const void *data;
        size_t len;
        if (pa_stream_peek(s, &data, &len) < 0) {
            fprintf(stderr, "sinkrec: peek failed: %s\n", pa_strerror(pa_context_errno(r->ctx)));
            finish(r, 1);
            return;
        }
        if (len == 0)
            break;
        if (data) {
            fwrite(data, 1, len, r->raw.f);
        } else {
            /* Keep frame indices continuous across a hole. */
            static const char zeros[4096];
            fprintf(r->anchors.f, "H %" PRIu64 " %zu\n", r->frames, len);
            r->holes++;
            for (size_t left = len; left > 0;) {
                size_t n = left < sizeof zeros ? left : sizeof zeros;
                fwrite(zeros, 1, n, r->raw.f);
                left -= n;
            }
        }
        r->frames += len / r->frame_size;
        pa_stream_drop(s);
    }
    r->chunks++;
    fprintf(r->anchors.f, "A %" PRIu64 " %" PRId64 "\n", r->frames, t_read);
    if (files_failed(r))
        return;
    if (!r->ready_said) {
        r->ready_said = 1;
        printf("ready\n");
        fflush(stdout);
    }
    if (r->stop_frames && r->frames >= r->stop_frames) {
        finish(r, 0);
        return;
    }
    maybe_query(r, t_read);
}

static void on_stream_state(pa_stream *s, void *userdata)
{
    struct rec *r = userdata;
    switch (pa_stream_get_state(s)) {
    case PA_STREAM_READY: {
        const pa_buffer_attr *ba = pa_stream_get_buffer_attr(s);
        r->ss = *pa_stream_get_sample_spec(s);
        r->frame_size = pa_frame_size(&r->ss);
        if (r->stop_frames)
            r->stop_frames *= r->ss.rate; /* was seconds until the rate was known */
        fprintf(r->anchors.f,
                "# device %s\n# rate %u\n# channels %u\n# format s16le\n# fragsize %u\n"
                "# requested_latency_us %u\n# start_ns %" PRId64 "\n",
                pa_stream_get_device_name(s), r->ss.rate, r->ss.channels, ba ? ba->fragsize : 0,
                r->latency_us, now_ns());
        files_failed(r);
        break;
    }
    case PA_STREAM_FAILED:
        fprintf(stderr, "sinkrec: stream failed: %s\n", pa_strerror(pa_context_errno(r->ctx)));
        finish(r, 1);
        break;
    default:
        break;
    }
}

static void on_context_state(pa_context *c, void *userdata)
{
    struct rec *r = userdata;
    switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY: {
        /* s16le is what the analysis reads; rate and channels follow the
         * source so the server does not resample on our behalf. */
        pa_sample_spec ss = {.format = PA_SAMPLE_S16LE, .rate = 44100, .channels = 2};
        r->st = pa_stream_new(c, "sinkrec", &ss, NULL);
        if (!r->st) {
            fprintf(stderr, "sinkrec: %s\n", pa_strerror(pa_context_errno(c)));
            finish(r, 1);
            return;
        }
        pa_stream_set_state_callback(r->st, on_stream_state, r);
        pa_stream_set_read_callback(r->st, on_read, r);
        pa_buffer_attr ba;
        memset(&ba, 0xff, sizeof ba);
        ba.fragsize = (uint32_t)pa_usec_to_bytes(r->latency_us, &ss);
        pa_stream_flags_t fl =
            PA_STREAM_ADJUST_LATENCY | PA_STREAM_FIX_RATE | PA_STREAM_FIX_CHANNELS | PA_STREAM_DONT_MOVE;
        if (pa_stream_connect_record(r->st, r->device, &ba, fl) < 0) {
            fprintf(stderr, "sinkrec: connect: %s\n", pa_strerror(pa_context_errno(c)));
            finish(r, 1);
        }
        break;
    }
    case PA_CONTEXT_FAILED:
        fprintf(stderr, "sinkrec: context failed: %s\n", pa_strerror(pa_context_errno(c)));
        finish(r, 1);
        break;
    case PA_CONTEXT_TERMINATED:
        pa_mainloop_quit(r->ml, r->exit_code);
        break;
    default:
        break;
    }
}

static void stop(void *tool)
{
    finish(tool, 0);
}

static void usage(void)
{
    fprintf(stderr, "usage: sinkrec -o PREFIX [-d SOURCE] [-t SECONDS] [-l LATENCY_US] [-i INTERVAL_US]\n");
    exit(2);
}

int main(int argc, char **argv)
{
    struct rec r;
    memset(&r, 0, sizeof r);
    r.device = "@DEFAULT_MONITOR@";
    r.latency_us = 1000;
    const char *prefix = NULL;
    int opt;
    while ((opt = getopt(argc, argv, "o:d:t:l:i:")) != -1) {
        switch (opt) {
        case 'o':
            prefix = optarg;
            break;
        case 'd':
            r.device = optarg;
            break;
        case 't':
            r.stop_frames = strtoull(optarg, NULL, 10);
            break;
        case 'l':
            r.latency_us = (uint32_t)strtoul(optarg, NULL, 10);
            break;
        case 'i':
            r.interval_ns = strtoll(optarg, NULL, 10) * 1000;
            break;
        default:
            usage();
        }
    }
    if (!prefix || optind != argc)
        usage();

    char raw_path[4096], anchors_path[4096];
    snprintf(raw_path, sizeof raw_path, "%s.raw", prefix);
    snprintf(anchors_path, sizeof anchors_path, "%s.anchors", prefix);
    if (!pulse_tool_open("sinkrec", &r.raw, raw_path, "wb") ||
        !pulse_tool_open("sinkrec", &r.anchors, anchors_path, "w")) {
        pulse_tool_close("sinkrec", &r.raw);
        return 1;
    }
    /* Large buffers: a blocking write must not delay the read callback. */
    setvbuf(r.raw.f, NULL, _IOFBF, 1 << 20);
    setvbuf(r.anchors.f, NULL, _IOFBF, 1 << 20);

    int ret = pulse_tool_run("sinkrec", &r.ml, &r.ctx, on_context_state, stop, &r);

    int raw_bad = pulse_tool_close("sinkrec", &r.raw);
    int anchors_bad = pulse_tool_close("sinkrec", &r.anchors);
    if ((raw_bad || anchors_bad) && !r.exit_code)
        r.exit_code = 1;
    fprintf(stderr,
            "sinkrec: %" PRIu64 " frames (%.1f s), %" PRIu64 " chunks, %" PRIu64
            " snapshots, "
            "%" PRIu64 " unsynchronised, %" PRIu64 " holes\n",
            r.frames, r.ss.rate ? (double)r.frames / r.ss.rate : 0.0, r.chunks, r.snapshots, r.unsynced,
            r.holes);
    pulse_tool_done(r.ml, r.ctx);
    return r.exit_code ? r.exit_code : ret;
}
