/*
 * tickplay: a reference signal for checking sinkrec. Plays one 5 ms 1600 Hz
 * tick per second, each placed so that its first sample reaches the sink at a
 * chosen CLOCK_REALTIME instant (every second edge plus an offset), and logs
 * where each tick went.
 *
 *   tickplay -o LOG [-d SINK] [-t SECONDS] [-f OFFSET_MS] [-l BUFFER_US] [-u]
 *
 * The stream is written without pause (silence between ticks, prebuffering
 * off), so its frame count stays locked to the sink's clock; a tick's place is
 * a frame index computed from this stream's own timing snapshots. Each
 * snapshot gives the frame the sink was playing, read_index minus the sink's
 * latency, at a moment known to lie between the request's departure and the
 * server's timestamp; the frame-to-time line is fitted through the recent
 * snapshots' intervals.
 *
 * By default the stream carries s16le stereo at 44100 Hz (the sink's own
 * format: nothing between us and the sink reshapes the tick). With -u it
 * carries the tick as the 8-bit 11025 Hz image itself, so the server's
 * resampler lies on the path, as for the programs under test.
 *
 * LOG lines:  K second frame t_target t_planned halfwidth   (ns since epoch)
 *             M second                     (too late to place; not played)
 *             U t                          (the server reported an underflow)
 *
 * Exits non-zero when the run is not whole: the server or stream failed, a
 * block could not be written to the stream, or a line did not reach the log.
 */
#define _POSIX_C_SOURCE 200809L
#include "pulse_tool.h"

#include <pulse/pulseaudio.h>

#include <errno.h>
#include <inttypes.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static const double PI = 3.14159265358979323846;

#define RING 256
#define FIT_SPAN_NS 1000000000LL

struct snap {
    double frame;
    int64_t lo, hi; /* the snapshot happened within [lo, hi] */
};

struct play {
    pa_mainloop *ml;
    pa_context *ctx;
    pa_stream *st;
    const char *device;
    struct pulse_tool_file log;
    int image; /* -u */
    pa_sample_spec ss;
    size_t frame_size;
    uint32_t buffer_us;
    int64_t offset_ns;
    int64_t end_ns;
    struct snap ring[RING];
    unsigned nsnap;
    int query_pending;
    int64_t query_send_ns;
    uint64_t write_frame;
    int64_t next_second; /* the next second whose tick is not placed yet */
    int64_t tick_frame;  /* first frame of the placed tick, or -1 */
    int16_t tick16[220]; /* 55 image samples at 4x the rate */
    uint8_t tick8[55];
    unsigned tick_len;
    int stopping;
    int exit_code;
};

/* The marker image's tone rule: 16-bit full-scale sine, high byte kept. */
static void make_tick(struct play *p)
{
    for (int n = 0; n < 55; n++) {
        long v = lround(32767.0 * sin(2.0 * PI * 1600.0 * n / 11025.0));
        p->tick8[n] = (uint8_t)(128 + (int)floor(v / 256.0));
    }
    for (int n = 0; n < 220; n++)
        p->tick16[n] = (int16_t)lround(32767.0 * sin(2.0 * PI * 1600.0 * n / 44100.0));
    p->tick_len = p->image ? 55 : 220;
}

/* Time at which `frame` plays, fitted through the recent snapshots: the rate
 * from a least-squares line through the interval midpoints, the offset from
 * the intersection of all intervals along that slope. Returns 0 without
 * enough snapshots. */
static int frame_time(const struct play *p, double frame, double *t_out, double *halfwidth)
{
    unsigned n = p->nsnap < RING ? p->nsnap : RING;
    if (n < 8)
        return 0;
    const struct snap *last = &p->ring[(p->nsnap - 1) % RING];
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    unsigned m = 0;
    for (unsigned i = 0; i < n; i++) {
        const struct snap *s = &p->ring[(p->nsnap - 1 - i) % RING];
        if (last->hi - s->hi > FIT_SPAN_NS)
            break;
        double x = s->frame - last->frame;
        double y = (double)((s->lo + s->hi) / 2 - last->hi);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        m++;
    }
    double den = m * sxx - sx * sx;
    double slope = (m >= 8 && den > 0) ? (m * sxy - sx * sy) / den : 1e9 / p->ss.rate;
    double lo = -1e30, hi = 1e30;
    for (unsigned i = 0; i < m; i++) {
        const struct snap *s = &p->ring[(p->nsnap - 1 - i) % RING];
        double shift = (frame - s->frame) * slope;
        double l = (double)(s->lo - last->hi) + shift, h = (double)(s->hi - last->hi) + shift;
        if (l > lo)
            lo = l;
        if (h < hi)
            hi = h;
    }
    if (lo > hi) {
        /* Inconsistent intervals: fall back to the newest snapshot alone. */
        lo = (double)(last->lo - last->hi) + (frame - last->frame) * slope;
        hi = (frame - last->frame) * slope;
    }
    *t_out = (double)last->hi + (lo + hi) / 2;
    *halfwidth = (hi - lo) / 2;
    return 1;
}

static void finish(struct play *p, int code)
{
    if (p->stopping)
        return;
    p->stopping = 1;
    p->exit_code = code;
    if (p->st)
        pa_stream_disconnect(p->st);
    pa_mainloop_quit(p->ml, code);
}

static void on_drained(pa_stream *s, int success, void *userdata)
{
    (void)s;
    (void)success;
    struct play *p = userdata;
    p->stopping = 0;
    finish(p, 0);
}

/* Ends after everything written has played: a tick still in the buffer
 * would otherwise be logged but never sound. */
static void drain_and_finish(struct play *p)
{
    if (p->stopping)
        return;
    p->stopping = 1;
    pa_operation *o = pa_stream_drain(p->st, on_drained, p);
    if (o)
        pa_operation_unref(o);
    else {
        p->stopping = 0;
        finish(p, 0);
    }
}

static void on_timing(pa_stream *s, int success, void *userdata)
{
    struct play *p = userdata;
    p->query_pending = 0;
    if (!success || p->stopping)
        return;
    const pa_timing_info *ti = pa_stream_get_timing_info(s);
    if (!ti || ti->read_index_corrupt || !ti->synchronized_clocks)
        return;
    struct snap *sn = &p->ring[p->nsnap % RING];
    sn->frame = (double)ti->read_index / (double)p->frame_size - (double)ti->sink_usec * p->ss.rate / 1e6;
    sn->lo = p->query_send_ns;
    sn->hi = (int64_t)ti->timestamp.tv_sec * 1000000000 + (int64_t)ti->timestamp.tv_usec * 1000 + 1000;
    p->nsnap++;
}

static void query(struct play *p)
{
    if (p->query_pending)
        return;
    p->query_send_ns = now_ns();
    pa_operation *o = pa_stream_update_timing_info(p->st, on_timing, p);
    if (o) {
        pa_operation_unref(o);
        p->query_pending = 1;
    }
}

/* Decide where the next tick starts, once it is due within this block. */
static void place_tick(struct play *p, uint64_t block_end)
{
    while (p->tick_frame < 0) {
        double t0, hw;
        int64_t target = p->next_second * 1000000000LL + p->offset_ns;
        if (!frame_time(p, (double)p->write_frame, &t0, &hw))
            return;
        double rate_per_ns = p->ss.rate / 1e9;
        double f = (double)p->write_frame + ((double)target - t0) * rate_per_ns;
        /* Refine once with the fitted line at the candidate frame itself. */
        double t1;
        if (frame_time(p, f, &t1, &hw))
            f += ((double)target - t1) * rate_per_ns;
        int64_t fk = llround(f);
        if (fk < (int64_t)p->write_frame) {
            fprintf(p->log.f, "M %" PRId64 "\n", p->next_second);
            p->next_second++;
            continue;
        }
        if (fk >= (int64_t)block_end)
            return;
        double tp;
        frame_time(p, (double)fk, &tp, &hw);
        fprintf(p->log.f, "K %" PRId64 " %" PRId64 " %" PRId64 " %.0f %.0f\n", p->next_second, fk, target, tp,
                hw);
        p->tick_frame = fk;
        p->next_second++;
    }
}

static void on_write(pa_stream *s, size_t nbytes, void *userdata)
{
    struct play *p = userdata;
    if (p->stopping)
        return;
    if (now_ns() > p->end_ns) {
        drain_and_finish(p);
        return;
    }
    size_t frames = nbytes / p->frame_size;
    if (frames == 0)
        return;
    void *buf;
    size_t len = frames * p->frame_size;
    if (pa_stream_begin_write(s, &buf, &len) < 0) {
        finish(p, 1);
        return;
    }
    frames = len / p->frame_size;
    uint64_t end = p->write_frame + frames;
    place_tick(p, end);
    for (size_t i = 0; i < frames; i++) {
        uint64_t f = p->write_frame + i;
        int64_t k = p->tick_frame >= 0 ? (int64_t)f - p->tick_frame : -1;
        int in_tick = k >= 0 && k < (int64_t)p->tick_len;
        if (p->image) {
            ((uint8_t *)buf)[i] = in_tick ? p->tick8[k] : 128;
        } else {
            int16_t v = in_tick ? p->tick16[k] : 0;
            ((int16_t *)buf)[2 * i] = v;
            ((int16_t *)buf)[2 * i + 1] = v;
        }
        if (k >= 0 && k + 1 == (int64_t)p->tick_len) {
            p->tick_frame = -1;
            place_tick(p, end); /* a following tick could start in this same block */
        }
    }
    p->write_frame = end;
    if (pa_stream_write(s, buf, len, NULL, 0, PA_SEEK_RELATIVE) < 0) {
        fprintf(stderr, "tickplay: write: %s\n", pa_strerror(pa_context_errno(p->ctx)));
        finish(p, 1);
        return;
    }
    if (pulse_tool_failed("tickplay", &p->log)) {
        finish(p, 1);
        return;
    }
    query(p);
}

static void on_underflow(pa_stream *s, void *userdata)
{
    (void)s;
    struct play *p = userdata;
    fprintf(p->log.f, "U %" PRId64 "\n", now_ns());
    if (pulse_tool_failed("tickplay", &p->log))
        finish(p, 1);
}

static void on_stream_state(pa_stream *s, void *userdata)
{
    struct play *p = userdata;
    if (pa_stream_get_state(s) == PA_STREAM_FAILED) {
        fprintf(stderr, "tickplay: stream failed: %s\n", pa_strerror(pa_context_errno(p->ctx)));
        finish(p, 1);
    }
}

static void on_context_state(pa_context *c, void *userdata)
{
    struct play *p = userdata;
    switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY: {
        p->st = pa_stream_new(c, "tickplay", &p->ss, NULL);
        if (!p->st) {
            finish(p, 1);
            return;
        }
        pa_stream_set_state_callback(p->st, on_stream_state, p);
        pa_stream_set_write_callback(p->st, on_write, p);
        pa_stream_set_underflow_callback(p->st, on_underflow, p);
        pa_buffer_attr ba;
        ba.maxlength = (uint32_t)-1;
        ba.tlength = (uint32_t)pa_usec_to_bytes(p->buffer_us, &p->ss);
        ba.prebuf = 0; /* never stop on an underrun: keeps frames locked to the sink clock */
        ba.minreq = (uint32_t)pa_usec_to_bytes(p->buffer_us / 4, &p->ss);
        ba.fragsize = (uint32_t)-1;
        if (pa_stream_connect_playback(p->st, p->device, &ba, PA_STREAM_DONT_MOVE, NULL, NULL) < 0) {
            fprintf(stderr, "tickplay: connect: %s\n", pa_strerror(pa_context_errno(c)));
            finish(p, 1);
        }
        break;
    }
    case PA_CONTEXT_FAILED:
        fprintf(stderr, "tickplay: context failed: %s\n", pa_strerror(pa_context_errno(c)));
        finish(p, 1);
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
    fprintf(stderr, "usage: tickplay -o LOG [-d SINK] [-t SECONDS] [-f OFFSET_MS] [-l BUFFER_US] [-u]\n");
    exit(2);
}

int main(int argc, char **argv)
{
    struct play p;
    memset(&p, 0, sizeof p);
    p.buffer_us = 20000;
    p.offset_ns = 250000000;
    p.tick_frame = -1;
    double seconds = 20;
    const char *logpath = NULL;
    int opt;
    while ((opt = getopt(argc, argv, "o:d:t:f:l:u")) != -1) {
        switch (opt) {
        case 'o':
            logpath = optarg;
            break;
        case 'd':
            p.device = optarg;
            break;
        case 't':
            seconds = atof(optarg);
            break;
        case 'f':
            p.offset_ns = (int64_t)(atof(optarg) * 1e6);
            break;
        case 'l':
            p.buffer_us = (uint32_t)strtoul(optarg, NULL, 10);
            break;
        case 'u':
            p.image = 1;
            break;
        default:
            usage();
        }
    }
    if (!logpath || optind != argc)
        usage();
    if (!pulse_tool_open("tickplay", &p.log, logpath, "w"))
        return 1;
    if (p.image)
        p.ss = (pa_sample_spec){.format = PA_SAMPLE_U8, .rate = 11025, .channels = 1};
    else
        p.ss = (pa_sample_spec){.format = PA_SAMPLE_S16LE, .rate = 44100, .channels = 2};
    p.frame_size = pa_frame_size(&p.ss);
    make_tick(&p);
    int64_t start = now_ns();
    /* Two seconds of lead: the line needs snapshots before the first tick. */
    p.next_second = start / 1000000000LL + 2;
    p.end_ns = start + (int64_t)(seconds * 1e9);
    fprintf(p.log.f, "# mode %s\n# rate %u\n# offset_ns %" PRId64 "\n# buffer_us %u\n",
            p.image ? "image" : "native", p.ss.rate, p.offset_ns, p.buffer_us);

    int ret = pulse_tool_run("tickplay", &p.ml, &p.ctx, on_context_state, stop, &p);
    if (pulse_tool_close("tickplay", &p.log) && !p.exit_code)
        p.exit_code = 1;
    pulse_tool_done(p.ml, p.ctx);
    return p.exit_code ? p.exit_code : ret;
}
