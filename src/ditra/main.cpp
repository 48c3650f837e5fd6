// ditra's entry point.
#include "ditra.h"

int main(int argc, char** argv) { return DitraMain(argc, argv); }
