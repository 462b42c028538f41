/*
 * What sinkrec and tickplay share: the clock they stamp with, and the run of
 * a PulseAudio main loop with one context that SIGINT and SIGTERM end.
 */
#ifndef TKR_BENCH_PULSE_TOOL_H
#define TKR_BENCH_PULSE_TOOL_H

#include <pulse/pulseaudio.h>

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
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
static int pulse_tool_run(const char *name, pa_mainloop **ml, pa_context **ctx, pa_context_notify_cb_t on_state,
                          void (*stop)(void *tool), void *tool)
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

static void pulse_tool_done(pa_mainloop *ml, pa_context *ctx)
{
    pa_context_unref(ctx);
    pa_signal_done();
    pa_mainloop_free(ml);
}

#endif
