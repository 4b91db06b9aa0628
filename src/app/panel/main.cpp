/*
 * Entry point: hands argc and argv straight to the panel's run function.
 */
#include "app/panel/run.h"

int main(int argc, char** argv) { return tessivane::app::run(argc, argv); }
