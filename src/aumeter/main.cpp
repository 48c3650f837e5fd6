// aumeter's entry point.
#include "aumeter.h"

int main(int argc, char** argv) { return AumeterMain(argc, argv); }
