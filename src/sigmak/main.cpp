// sigmak's entry point.
#include "sigmak.h"

int main(int argc, char** argv) { return SigmakMain(argc, argv); }
