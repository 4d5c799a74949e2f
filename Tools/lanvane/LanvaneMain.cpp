// lanvane: lists and drives the machine's physical Ethernet adapters through
// the adapter agent, and captures, shares and replays machines.
#include <csignal>
#include <string>
#include <vector>

#include "QelDebug.h"
#include "Commands.h"

CQelDebug g_QelDebug;

int main(int argc, char** argv) {
  // A closed pipe on standard output is a write error the tool reports, not a signal that ends it.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  return RunLanvane(args);
}
