#include "core/programs/program_main.h"

int main(int argc, char** argv) { return qlb::programMain(qlb::kLhaProfile, argc, argv); }
