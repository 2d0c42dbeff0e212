#pragma once

namespace quendel {

// Makes SIGTERM, SIGINT and SIGHUP (the session ending, a terminal closing) quit the application through its
// event loop, so the quit sequence runs. Call once, after the QApplication exists.
void quitOnTerminationSignals();

}  // namespace quendel
