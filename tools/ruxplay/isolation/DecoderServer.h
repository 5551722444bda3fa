// The decoder process's side: it opens one file at a time with the plug-in the program
// loaded before the fork and answers the program's requests until the socket closes.
#pragma once

#include <sys/types.h>

#include "plugin/PluginHost.h"

namespace ruxplay::isolation {

// The child's whole life: fd the socket, errors its stderr, pcm the shared blocks' memory.
[[noreturn]] void childMain(const PluginHost& host, pid_t parent, int fd, int errors, int pcm);

} // namespace ruxplay::isolation
