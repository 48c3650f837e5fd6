// sigmak's entry point.
#include "msg.h"
#include "sigmak.h"

int main(int argc, char** argv) { return MsgCloseStdout(SigmakMain(argc, argv)); }
