// Handing work to the interface thread from any thread.
//
// g_main_context_invoke is not that: called from a thread without a main
// context of its own, it runs the function right there whenever it manages
// to take the default context, which it can between two turns of the main
// loop. GTK, or the script engine answering the page, then runs on a worker
// thread, and the program crashes now and then. An idle source on the
// default context is only ever dispatched by the thread running its loop.
#pragma once

#include <glib.h>

namespace norvo::platform {

// At the priority the web view dispatches its own work at, not above it: a
// burst of answers at start-up would otherwise hold that work back (an
// automation client's messages among it) until the burst is over. Input
// events still come first.
inline void post_to_main_loop(GSourceFunc function, gpointer data) {
  g_idle_add_full(G_PRIORITY_HIGH_IDLE, function, data, nullptr);
}

// The same, run only when nothing of the default priority, nor answers, are
// waiting.
inline void post_to_main_loop_idle(GSourceFunc function, gpointer data) {
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, function, data, nullptr);
}

}  // namespace norvo::platform
