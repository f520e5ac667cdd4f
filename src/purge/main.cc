#include "purge/run.h"

int main() { return quentox::QuentoxMain(); }
