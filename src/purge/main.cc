/*
 * Passes the command line to QuentoxMain, whose result becomes the exit status.
 */
#include "purge/options.h"

int main(int argc, char** argv) { return quentox::QuentoxMain(argc, argv); }
