#pragma once

#include <webkit2/webkit2.h>

namespace veyra::bench {

// Prints "ready <CLOCK_MONOTONIC nanoseconds>" on standard output, once, when
// the page has finished its start-up load (the loading text is gone) and two
// frames have been drawn since. Runs in a script world of its own, so the page
// and the bridge see nothing of it.
void install_ready_probe(WebKitUserContentManager* manager);

}  // namespace veyra::bench
