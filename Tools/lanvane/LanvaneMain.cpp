// lanvane: lists and drives the machine's physical Ethernet adapters through
// the adapter agent, and captures, shares and replays machines.
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "QelCommonResIds.h"
#include "QelDebug.h"
#include "Commands.h"
#include "Console.h"
#include "ToolText.h"

CQelDebug g_QelDebug;

namespace {

// What escaped every command, as one line; the store keeps what was committed.
int Stopped(const char* what) {
  try {
    Console::Err("lanvane: " + Text(IDS_TOOL_STOPPED, {what}));
  } catch (...) {
    std::fprintf(stderr, "lanvane: stopped: %s\n", what);
  }
  return kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe on standard output is a write error the tool reports, not a signal that ends it.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return RunLanvane(args);
  } catch (const std::bad_alloc&) {
    // Nothing more is allocated: the message is a fixed text.
    std::fputs("lanvane: stopped: not enough memory.\n", stderr);
    return kExitFailed;
  } catch (const std::exception& error) {
    return Stopped(error.what());
  } catch (...) {
    return Stopped("an unknown error");
  }
}
