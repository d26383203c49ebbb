#pragma once
// How many descriptors the test process has open, to show that nothing leaked. Each OS has
// its own implementation file, picked by CMake.

int OpenDescriptorCount();
// Of them, the sockets (POSIX only).
int OpenSocketCount();
