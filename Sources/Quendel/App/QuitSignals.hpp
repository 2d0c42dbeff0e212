#pragma once

#include <functional>

namespace quendel {

// Makes SIGTERM, SIGINT and SIGHUP (the session ending, a terminal closing) quit the application through its
// event loop, so the quit sequence runs: each signal calls `quit` on the main thread (empty: the event loop
// quits at once). Call once, after the QApplication exists.
void quitOnTerminationSignals(std::function<void()> quit = {});

}  // namespace quendel
