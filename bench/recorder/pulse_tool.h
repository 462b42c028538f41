/*
 * What sinkrec and tickplay share: the clock they stamp with, the run of a
 * PulseAudio main loop with one context that SIGINT and SIGTERM end, and the
 * check of the files they write (a short file must not pass for a good one).
 */
#ifndef TKR_BENCH_PULSE_TOOL_H
#define TKR_BENCH_PULSE_TOOL_H

#include <pulse/pulseaudio.h>

#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static int64_t now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

struct pulse_tool_stop {
    void (*stop)(void *tool);
    void *tool;
};

static struct pulse_tool_stop pulse_tool_on_stop;

static void pulse_tool_signal(pa_mainloop_api *api, pa_signal_event *e, int sig, void *userdata)
{
    (void)api;
    (void)e;
    (void)sig;
    struct pulse_tool_stop *s = userdata;
    s->stop(s->tool);
}

/* Connects a context named `name` (its state changes go to on_state with
 * `tool`) and runs the loop until it quits; a signal calls stop(tool).
 * Returns the loop's exit value, 1 when the connection could not be made.
 * Call pulse_tool_done afterwards. */
static int pulse_tool_run(const char *name, pa_mainloop **ml, pa_context **ctx,
                          pa_context_notify_cb_t on_state, void (*stop)(void *tool), void *tool)
{
    *ml = pa_mainloop_new();
    pa_mainloop_api *api = pa_mainloop_get_api(*ml);
    pa_signal_init(api);
    pulse_tool_on_stop = (struct pulse_tool_stop){stop, tool};
    pa_signal_new(SIGINT, pulse_tool_signal, &pulse_tool_on_stop);
    pa_signal_new(SIGTERM, pulse_tool_signal, &pulse_tool_on_stop);
    *ctx = pa_context_new(api, name);
    pa_context_set_state_callback(*ctx, on_state, tool);
    int ret = 1;
    if (pa_context_connect(*ctx, NULL, PA_CONTEXT_NOFLAGS, NULL) < 0)
        fprintf(stderr, "%s: connect: %s\n", name, pa_strerror(pa_context_errno(*ctx)));
    else
        pa_mainloop_run(*ml, &ret);
    return ret;
}

/* A file the tool writes. The stream's error flag stays set after a failed
 * write, so one check after each batch of writes finds any of them. */
struct pulse_tool_file {
    FILE *f;
    const char *path;
    int reported; /* the failure has been written to stderr */
};

/* Opens for writing ("w" or "wb"); reports a failure on stderr. */
static int pulse_tool_open(const char *name, struct pulse_tool_file *out, const char *path, const char *mode)
{
    out->path = path;
    out->reported = 0;
    out->f = fopen(path, mode);
    if (!out->f)
        fprintf(stderr, "%s: cannot write %s: %s\n", name, path, strerror(errno));
    return out->f != NULL;
}

/* 0 while every write so far reached the stream; else 1, reported once. */
static int pulse_tool_failed(const char *name, struct pulse_tool_file *file)
{
    if (!file->f || !ferror(file->f))
        return 0;
    if (!file->reported)
        fprintf(stderr, "%s: writing %s failed: %s\n", name, file->path, strerror(errno));
    file->reported = 1;
    return 1;
}

/* Writes out and closes; 0 when everything written reached the file. */
static int pulse_tool_close(const char *name, struct pulse_tool_file *file)
{
    if (!file->f)
        return 0;
    int bad = ferror(file->f) || fflush(file->f) != 0;
    int err = errno;
    if (fclose(file->f) != 0 && !bad) {
        bad = 1;
        err = errno;
    }
    file->f = NULL;
    if (bad && !file->reported)
        fprintf(stderr, "%s: writing %s failed: %s\n", name, file->path, strerror(err));
    return bad;
}

static void pulse_tool_done(pa_mainloop *ml, pa_context *ctx)
{
    pa_context_unref(ctx);
    pa_signal_done();
    pa_mainloop_free(ml);
}

#endif
