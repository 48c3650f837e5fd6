// ditra's entry point.
#include "ditra.h"
#include "msg.h"

int main(int argc, char** argv) { return MsgCloseStdout(DitraMain(argc, argv)); }
