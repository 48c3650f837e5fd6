// aumeter's entry point.
#include "aumeter.h"
#include "msg.h"

int main(int argc, char** argv) {
  MsgEnsureStdFds();
  return MsgCloseStdout(AumeterMain(argc, argv));
}
